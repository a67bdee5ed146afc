// Feeds arbitrary bytes to the storage stream loader, in copy and open mode,
// and checks that whatever it accepts is written back in a stable form.

#include "framework/TrovekProcessReadMemoryStream.h"
#include "framework/TrovekProcessStorageStream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

QByteArray SaveToBytes(TStorageStream& storage, int& result) {
    TMemoryStream out;
    result = storage.SaveToStream(out, false);
    return QByteArray(static_cast<const char*>(out.Memory()), qsizetype(out.Size()));
}

// A CRC check reads its frame through a 100 KB buffer that is made and
// zeroed each time; a few checks per input cover it, one per frame of a deep
// tree made the target crawl.
int CRCChecksLeft = 0;

void Exercise(TStorageStreamFramesBase& container) {
    for (int i = 0; i < container.FrameCount(); ++i) {
        TStorageStreamFrame* f = container.Frames(i);
        QString a, b, c;
        TLanguageID l;
        f->GetInteger();
        f->GetFloat();
        f->GetText();
        f->GetDateTime();
        f->GetTextInformationLan(l, a);
        f->GetUFIDBytes(a);
        f->GetGEOB(a, b, c);
        if (CRCChecksLeft > 0) {
            --CRCChecksLeft;
            f->CRC32Valid();
        }
        Exercise(*f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TStorageStream storage(QStringLiteral("TEST"));
    storage.CRC.CRCStatusScan = size % 3 == 0 ? sscrcssValidate : sscrcssOmit;
    if (size % 5 == 0) {
        // Tight bounds and a load of the first frames only, as the preset
        // header reader does.
        storage.LoadLimits = {4, 16, 1 << 16};
        storage.LoadTopLevelFrames = 3;
    }
    TReadMemoryStream in(data, int64_t(size));
    if (storage.LoadFromStream(in, size % 2 == 0) != ssrOK) return 0;
    CRCChecksLeft = 4;
    Exercise(storage);

    int first = 0;
    const QByteArray saved = SaveToBytes(storage, first);
    if (first == ssrOK) {
        // What was written once loads and writes again byte for byte.
        TStorageStream again(QStringLiteral("TEST"));
        if (again.LoadFromMemory(saved.constData(), saved.size()) != ssrOK) std::abort();
        again.CRC.WriteCRC = again.CRC.CRCPresent();
        int second = 0;
        if (SaveToBytes(again, second) != saved || second != ssrOK) std::abort();
    }

    TStorageStream open(QStringLiteral("TEST"));
    open.LoadLimits = storage.LoadLimits;
    CRCChecksLeft = 4;
    if (open.OpenFromMemory(data, int64_t(size)) == ssrOK) {
        Exercise(open);
        int result = 0;
        SaveToBytes(open, result);
        open.Close();
        Exercise(open);
    }
    return 0;
}
