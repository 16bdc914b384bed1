// What the command line asks for, read from its arguments.

#include "app/command_line_mode.h"

#include "app/command_line.h"

#include <QCommandLineParser>

namespace {

// One option set serves both parseCommandLine and commandLineHelpText, so the help lists the same
// options that the parser accepts. The members used below without a declaration here, such as
// help, version, windowless and destination, come from SharedOptions.
struct Options : SharedOptions {
    Options() : SharedOptions(QStringLiteral("Trabaja desde la terminal, sin abrir la ventana.")) {}

    QCommandLineOption list{
        QStringLiteral("listar"),
        QStringLiteral("Muestra el iPhone encontrado y su catálogo: nombre, fecha, tamaño y estado.")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("Con --listar, una línea JSON por iPhone y por archivo.")};
    QCommandLineOption import{
        QStringLiteral("importar"),
        QStringLiteral("Importa «lote N» (los N pendientes más antiguos), «pendientes» (todo lo pendiente) "
                       "o los archivos nombrados.")};
    QCommandLineOption deleteImported{
        QStringLiteral("borrar-importados"),
        QStringLiteral(
            "Borra del iPhone los originales cuya copia local está verificada. Requiere --confirmar.")};
    QCommandLineOption confirm{QStringLiteral("confirmar"), QStringLiteral("Confirma --borrar-importados.")};
    QCommandLineOption checkCopies{
        QStringLiteral("comprobar"),
        QStringLiteral("Lee cada copia que el registro del destino da por importada y la compara con lo que "
                       "envió el iPhone; lista las que faltan o cambiaron. No necesita el iPhone.")};
    QCommandLineOption wait{QStringLiteral("esperar"),
                            QStringLiteral("Espera un iPhone a lo sumo estos segundos (10 si no se indica)."),
                            QStringLiteral("segundos")};

    // Registration must come before parse: QCommandLineParser fails on an option it was not given.
    // The exit codes in the text repeat the numbers of ExitCode, so the two have to change
    // together.
    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(
            QStringLiteral("Importa fotos y videos del iPhone a una carpeta, sin ventana.\n"
                           "Códigos de salida: 0 todo hecho, 1 algún archivo falló, 2 uso incorrecto, "
                           "3 no hay iPhone, 4 iPhone bloqueado o sin confianza en esta computadora, "
                           "5 no se puede escribir en el destino, 130 interrumpido con Ctrl+C."));
        parser.addOptions({help, version, windowless, list, json, import, deleteImported, confirm, checkCopies, wait,
                           destination, simulatedPhone, cameraModel, cameraPort});
        // This only feeds the help text. The parser accepts positional words in whatever number,
        // and parseCommandLine does the checking.
        parser.addPositionalArgument(QStringLiteral("qué"),
                                     QStringLiteral("Con --importar: lote N | pendientes | ARCHIVO…"),
                                     QStringLiteral("[lote N | pendientes | ARCHIVO…]"));
    }
};

// Keeps an option that was not given, nullopt, apart from one given with an empty value, which
// comes back as an empty string.
std::optional<QString> valueOf(const QCommandLineParser& parser, const QCommandLineOption& option) {
    return parser.isSet(option) ? std::optional(parser.value(option)) : std::nullopt;
}

} // namespace

QString commandLineHelpText() {
    QCommandLineParser parser;
    Options().addTo(parser);
    return parser.helpText();
}

// The parser splits the arguments first, then the combinations are checked one by one. The first
// rule broken ends the reading, so the caller gets a single message even when several things are
// wrong.
std::variant<CommandLineRequest, QString> parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    const Options options;
    options.addTo(parser);
    // QCommandLineParser takes the first entry for the program's name and skips it, so one is put
    // in front. Unlike process(), parse() neither prints nor exits, which lets the error go back
    // as a value.
    if (!parser.parse(QStringList{QStringLiteral("quelmar-importer")} + arguments)) {
        return parser.errorText();
    }
    CommandLineRequest request;
    request.help = parser.isSet(options.help);
    request.version = parser.isSet(options.version);
    // Help and version win over the checks below: with either one, an incomplete --importar is not
    // reported and the other fields keep their defaults.
    if (request.help || request.version) {
        return request;
    }
    request.list = parser.isSet(options.list);
    request.json = parser.isSet(options.json);
    request.deleteImported = parser.isSet(options.deleteImported);
    request.checkCopies = parser.isSet(options.checkCopies);
    request.destination = valueOf(parser, options.destination);
    request.simulatedPhone = valueOf(parser, options.simulatedPhone);
    request.cameraModel = valueOf(parser, options.cameraModel);
    request.cameraPort = valueOf(parser, options.cameraPort);

    // --importar takes no value of its own; what it imports are the positional words. «--importar
    // lote 20» sets the option and leaves "lote" and "20" here.
    const QStringList what = parser.positionalArguments();
    if (parser.isSet(options.import)) {
        if (what.isEmpty()) {
            return QStringLiteral("Indicá qué importar: lote N, pendientes o nombres de archivo.");
        }
        if (what.first() == QLatin1String("lote")) {
            bool number = false;
            // Without exactly two words, number stays false, so «lote» and «lote 5 6» are refused
            // like «lote x». «lote 0» does convert, and is refused by the comparison with zero.
            request.batchSize = what.size() == 2 ? what.at(1).toInt(&number) : 0;
            if (!number || request.batchSize <= 0) {
                return QStringLiteral("«lote» lleva un solo número entero mayor que cero, p. ej. «lote 20».");
            }
            request.import = CommandLineRequest::Import::Batch;
        } else if (what.first() == QLatin1String("pendientes")) {
            if (what.size() != 1) {
                return QStringLiteral("«pendientes» no lleva nada más.");
            }
            request.import = CommandLineRequest::Import::Pending;
        } else {
            // The two keywords count only as the first word and in lower case: «IMG_1.JPG
            // pendientes» names two files.
            request.import = CommandLineRequest::Import::Named;
            request.names = what;
        }
    } else if (!what.isEmpty()) {
        return QStringLiteral("Argumento inesperado: %1").arg(what.first());
    }

    // Without --esperar the 10 seconds set in CommandLineRequest stay. Zero is a valid wait.
    if (parser.isSet(options.wait)) {
        bool number = false;
        request.waitSeconds = parser.value(options.wait).toInt(&number);
        if (!number || request.waitSeconds < 0) {
            return QStringLiteral("--esperar lleva una cantidad de segundos, 0 o más.");
        }
    }
    const bool importing = request.import != CommandLineRequest::Import::None;
    if (request.checkCopies && (request.list || importing || request.deleteImported)) {
        return QStringLiteral("--comprobar no se combina con --listar, --importar ni --borrar-importados.");
    }
    if (!request.list && !importing && !request.deleteImported && !request.checkCopies) {
        return QStringLiteral("Indicá qué hacer: --listar, --importar, --borrar-importados o --comprobar.");
    }
    // Importing and deleting may go together: «--importar pendientes --borrar-importados
    // --confirmar» passes every check here.
    if (request.list && (importing || request.deleteImported)) {
        return QStringLiteral("--listar no se combina con --importar ni con --borrar-importados.");
    }
    if (request.json && !request.list) {
        return QStringLiteral("--json solo acompaña a --listar.");
    }
    // Deleting from the phone is never the default of a command that a typo could start.
    if (request.deleteImported != parser.isSet(options.confirm)) {
        // The two flags differ at this point, so exactly one was given, and deleteImported tells
        // which message fits.
        return request.deleteImported
                   ? QStringLiteral("--borrar-importados borra del iPhone: confirmalo agregando --confirmar.")
                   : QStringLiteral("--confirmar solo acompaña a --borrar-importados.");
    }
    return request;
}

// Works on the raw arguments, with no parser or application object, so it can be asked before
// either exists. Counting from 1 skips the program's name.
bool isCommandLineMode(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (kCommandLineModeOption == QLatin1String(argv[i])) {
            return true;
        }
    }
    return false;
}
