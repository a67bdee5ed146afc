// Feeds arbitrary bytes to the reader of a Windows program's version
// resource as the installed program file. It must never read outside the
// bytes, and strings it finds come from the at most 64 KB of the resource.

#include "updater/VersionInformation.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TMemoryByteSource source(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    TEXEVersionData strings;
    const TPEVersionReading reading = ReadPEVersionStrings(source, strings);
    if (reading != pevRead && !strings.FileVersion.isEmpty()) std::abort();
    for (const QString* text :
         {&strings.CompanyName, &strings.FileDescription, &strings.FileVersion, &strings.InternalName,
          &strings.LegalCopyright, &strings.LegalTrademarks, &strings.OriginalFileName, &strings.ProductName,
          &strings.ProductVersion, &strings.Comments, &strings.PrivateBuild, &strings.SpecialBuild})
        if (text->size() > 0x8000) std::abort();
    return 0;
}
