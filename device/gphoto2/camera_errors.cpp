/*
 * Classifies GpFailure values and turns them, or conditions the program finds itself, into Error
 * values with a Spanish sentence for the user. The predicates steer the session and deletion code,
 * for instance whether to retry, unmount or report a locked phone. The builders end in make, which
 * sets the common domain; those that carry a library failure go through withDetail, which keeps
 * the library's text in the details. Nothing here holds changing state.
 */
#include "device/gphoto2/camera_errors.h"
#include "device/phone_errors.h"

#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>

#include <libintl.h>

// Codes of errors that the program itself decides; libgphoto2's own are negative.
namespace {

// Values run from 1 to 11, so they never meet the library's negative codes or its 0 for success. A
// new entry in the middle would renumber those after it.
enum OwnCode {
    DiskFull = 1,
    Undecodable,
    NotConfirmed,
    Foreign,
    Disconnected,
    Closed,
    NotOpen,
    Locked,
    Refused,
    TargetMissing,
    Unverifiable
};

// The PTP responses a phone may give to a deletion, in the words a user can act on.
QString ptpResponseReason(quint16 response) {
    // These are fragments without a capital or full stop, because callers embed them:
    // deletionRefused puts one after a colon, ptpFailure before a parenthesis.
    switch (response) {
    case 0x200F:
        return QStringLiteral(
            "el iPhone negó el acceso; desbloquealo y confirmá que confía en esta computadora");
    case 0x200D:
    case 0x200E:
        return QStringLiteral("el iPhone protege ese archivo contra cambios");
    case 0x2009:
        return QStringLiteral("el iPhone ya no reconoce ese archivo");
    case 0x2019:
        return QStringLiteral("el iPhone está ocupado; probá de nuevo en un momento");
    case 0x2005:
        return QStringLiteral("el iPhone no permite borrar por este medio");
    case 0x2013:
        return QStringLiteral("el almacenamiento del iPhone no está disponible");
    // An unlisted response still gives a readable reason; both callers add its number.
    default:
        return QStringLiteral("el iPhone lo rechazó");
    }
}

Error make(int code, const QString& description, const QString& details = QString()) {
    return Error{CameraErrors::domain, code, description, details};
}

/// The sentence for the user; libgphoto2's own words go to the details, where the log and an alert's
/// details show them.
Error withDetail(int code, const QString& sentence, const GpFailure& failure) {
    // Without a library text the details stay empty instead of showing a bare "libgphoto2: ".
    return make(code, sentence, failure.text.isEmpty() ? QString() : QStringLiteral("libgphoto2: ") + failure.text);
}

} // namespace

// A denial can arrive as English text, as translated text or as the response 0x200F, so all three
// are tested. Without a translation the second test just repeats the first.
bool GpFailure::isAccessDenied() const {
    static const char* const english = "PTP Access Denied";
    return text.contains(QLatin1String(english), Qt::CaseInsensitive) ||
           text.contains(CameraErrors::libraryText(english), Qt::CaseInsensitive) || ptpResponse == 0x200F;
}

// isConnectionLost also accepts this code, so a caller that must tell a busy interface from a lost
// phone has to ask here.
bool GpFailure::isClaimFailure() const {
    return code == GP_ERROR_IO_USB_CLAIM;
}

// Covers more than a vanished phone: a timeout, a busy camera and a transfer stopped through the
// cancel flag count as well. An access denial does not count by itself.
bool GpFailure::isConnectionLost() const {
    switch (code) {
    case GP_ERROR_IO:
    case GP_ERROR_IO_READ:
    case GP_ERROR_IO_USB_FIND:
    case GP_ERROR_IO_USB_CLAIM:
    case GP_ERROR_TIMEOUT:
    case GP_ERROR_CAMERA_BUSY:
    case GP_ERROR_CANCEL:
        return true;
    default:
        return false;
    }
}

// Looks at the code alone. A failure with response 0x2005 but another code gives false, which is
// why deleteFiles tests the response as well.
bool GpFailure::isNotSupported() const {
    return code == GP_ERROR_NOT_SUPPORTED;
}

namespace CameraErrors {

// The argument must match the library's own string exactly, spaces and line break included,
// because gettext looks it up by the whole text and returns it unchanged when it finds nothing.
QString libraryText(const char* english) {
    return QString::fromUtf8(dgettext("libgphoto2-6", english));
}

// The response is kept in three forms: a code for isNotSupported, a text for people and the raw
// number for isAccessDenied and deleteFiles. 0x2005 becomes GP_ERROR_NOT_SUPPORTED, 0x2013 plain
// GP_ERROR. The number is padded to four lower-case hex digits, so 0x200F reads "0x200f".
GpFailure ptpFailure(quint16 response) {
    return GpFailure{response == 0x2005 ? GP_ERROR_NOT_SUPPORTED : GP_ERROR,
                     QStringLiteral("%1 (respuesta PTP 0x%2)")
                         .arg(ptpResponseReason(response))
                         .arg(response, 4, 16, QLatin1Char('0')),
                     response};
}

Error openFailed(const GpFailure& failure) {
    return withDetail(failure.code, QStringLiteral("No se pudo establecer la conexión con el iPhone. "
                                                        "Desconectalo, volvé a conectarlo y desbloquealo."),
                                         failure);
}

// Without a gvfs mount the advice is to close other programs; unmountTried then has no effect.
// With one, the advice is to eject the phone, and unmountTried only changes the end of the
// sentence.
Error claimFailed(const GpFailure& failure, bool gvfsMountFound, bool unmountTried) {
    if (!gvfsMountFound) {
        return withDetail(failure.code, QStringLiteral("Otro programa está usando el iPhone. Cerrá los programas que "
                                              "puedan estar leyéndolo y volvé a conectar el iPhone."),
                               failure);
    }
    // What to do first: a status line that loses its middle still shows it.
    QString sentence = QStringLiteral("Expulsá el iPhone en el gestor de archivos y volvé a conectarlo: el "
                                      "escritorio lo abrió por su cuenta");
    sentence += unmountTried ? QStringLiteral(" y no se pudo liberarlo.") : QStringLiteral(".");
    // Works on a copy, since the command is put in front of the library's text and both must reach
    // the details.
    GpFailure withCommand = failure;
    withCommand.text = QStringLiteral("gvfs tiene montado el iPhone; «gio mount -s gphoto2» lo libera. ") + failure.text;
    return withDetail(failure.code, sentence, withCommand);
}

// phoneGone changes only the sentence. The code is the library's in both cases, so it does not
// tell a lost phone from one refused file.
Error downloadFailed(const QString& fileName, const GpFailure& failure, bool phoneGone) {
    const QString sentence =
        phoneGone
            ? QStringLiteral("Se perdió la conexión con el iPhone mientras se copiaba «%1».").arg(fileName)
            : QStringLiteral("No se pudo copiar «%1» del iPhone.").arg(fileName);
    return withDetail(failure.code, sentence, failure);
}

Error thumbnailFailed(const QString& fileName, const GpFailure& failure) {
    return withDetail(
        failure.code, QStringLiteral("El iPhone no entregó una miniatura de «%1».").arg(fileName), failure);
}

Error thumbnailUndecodable(const QString& fileName) {
    return make(Undecodable, QStringLiteral("No se pudo leer la imagen de «%1».").arg(fileName));
}

// Uses the library's code rather than one of OwnCode, so the error has the same code whether the
// library or a PTP response said so.
Error deletionNotSupported() {
    return make(GP_ERROR_NOT_SUPPORTED,
                QStringLiteral("El iPhone no permite borrar archivos por este medio."));
}

Error deletionFailed(const QString& fileName, const GpFailure& failure) {
    // Our own refusal: the driver kept one of the two and which one the user meant is not known.
    if (failure.code == GP_ERROR_FILE_EXISTS) {
        // Goes through make, so failure.text is dropped: the sentence already gives the whole
        // reason.
        return make(failure.code, QStringLiteral("No se borró «%1»: el iPhone muestra dos archivos con ese nombre "
                                                 "en la misma carpeta y no se borra uno al azar.")
                                      .arg(fileName));
    }
    return withDetail(failure.code, QStringLiteral("No se pudo borrar «%1» del iPhone.").arg(fileName), failure);
}

Error deletionNotConfirmed(const QString& fileName) {
    return make(
        NotConfirmed,
        QStringLiteral("El iPhone aceptó borrar «%1», pero el archivo sigue en el iPhone.").arg(fileName));
}

// Both values go into a single arg call, which fills the places in one pass. With chained calls a
// file named "a%2.jpg" would have the reason inserted into its name.
Error deletionRefused(const QString& fileName, quint16 ptpResponse) {
    return make(Refused,
                QStringLiteral("No se pudo borrar «%1» del iPhone: %2.").arg(fileName, ptpResponseReason(ptpResponse)),
                QStringLiteral("respuesta PTP 0x%1").arg(ptpResponse, 4, 16, QLatin1Char('0')));
}

// Reported before any delete request for this file is sent, unlike deletionNotConfirmed, which
// follows an accepted one.
Error deletionTargetMissing(const QString& fileName) {
    return make(TargetMissing, QStringLiteral("No se borró «%1»: ya no está donde el iPhone lo mostraba. "
                                              "No se borró nada en su lugar.")
                                   .arg(fileName));
}

Error deletionUnverifiable(const QString& fileName) {
    return make(Unverifiable,
                QStringLiteral("No se pudo comprobar que «%1» se haya borrado del iPhone; se cuenta como no "
                               "borrado.")
                    .arg(fileName));
}

Error foreignFile() {
    return make(Foreign, QStringLiteral("El archivo no pertenece al iPhone conectado."));
}

Error closeFailed(const GpFailure& failure) {
    return withDetail(failure.code, QStringLiteral("No se pudo cerrar la conexión con el iPhone."), failure);
}

Error disconnected() {
    return make(Disconnected, PhoneErrors::disconnectedText());
}

Error sessionClosed() {
    return make(Closed, QStringLiteral("La conexión con el iPhone se cerró antes de terminar."));
}

Error notOpen() {
    return make(NotOpen, PhoneErrors::notOpenText());
}

// unavailable() returns this for both Restricted and Refused, hence the wording that covers a
// locked phone and one that does not trust the computer.
Error locked() {
    return make(Locked, QStringLiteral("El iPhone está bloqueado o todavía no confía en esta computadora."));
}

// Plain text for a status, not an Error: the listing itself succeeded.
QString unlistedFilesNote(int count) {
    return QStringLiteral("No se ven %1 archivo(s) que comparten nombre con otro de su carpeta: esta "
                          "conexión muestra uno solo de cada nombre.")
        .arg(count);
}

} // namespace CameraErrors
