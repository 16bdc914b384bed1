// The record's reader against any bytes at all: it must never crash, hang or abort, and what it
// reads must come back the same through a write and a second read, written as well-formed XML.

#include "ledger/import_record.h"

#include <QXmlStreamReader>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool sameReceipt(const Receipt& a, const Receipt& b) {
    return a.ruta == b.ruta && a.tamano == b.tamano && a.dispositivo == b.dispositivo &&
           a.importado.has_value() == b.importado.has_value() &&
           (!a.importado || a.importado->toSecsSinceEpoch() == b.importado->toSecsSinceEpoch());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<ImportRecord> first = ImportRecordCodec::decode(content);
    if (!first) {
        return 0;
    }
    const QByteArray xml = ImportRecordCodec::encodeXml(*first);
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
    }
    if (reader.hasError()) {
        fail("the record written is no well-formed XML");
    }
    const std::optional<ImportRecord> second = ImportRecordCodec::decode(xml);
    if (!second) {
        fail("the record written cannot be read back");
    }
    if (second->entryCount() != first->entryCount() || second->size() != first->size()) {
        fail("entries were lost or gained through a write");
    }
    for (auto it = first->receipts().cbegin(); it != first->receipts().cend(); ++it) {
        const Receipt* again = second->find(it.key());
        if (!again || !sameReceipt(*again, it.value())) {
            fail("a receipt changed through a write");
        }
    }
    return 0;
}
