// Feeds arbitrary bytes to the rebuilding of a fetched update page. Whatever
// comes in, what goes to the text browser stays within the bounds that keep
// its layout quick: length, tables and cells.

#include "updater/UpdatePage.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace UpdatePageLimits;
    const QString html = SafeUpdatePageHtml(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // The last piece written may pass the length a little, with the end tags
    // of the elements still open.
    if (html.size() > MaxLength + 4 * 1024 + 16 * MaxDepth) std::abort();
    if (html.count(QStringLiteral("<table")) > MaxTables) std::abort();
    static const QRegularExpression cell(QStringLiteral("<t[dh][ >]"));
    if (html.count(cell) > MaxCells) std::abort();
    return 0;
}
