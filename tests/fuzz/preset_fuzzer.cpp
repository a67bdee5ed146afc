// Feeds arbitrary bytes to the preset reader over a palette of fake members.
// A preset it accepts must be written and read back without an error; one it
// refuses must leave the flow as it was.

#include "framework/TrovekProcessPresetFile.h"
#include "framework/TrovekProcessReadMemoryStream.h"
#include "framework/TrovekProcessStorageStream.h"
#include "platform/GuidText.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Parameters that every fake member carries. Clone copies the whole object, so a cloned member
// keeps its Width.
class TFuzzParameters : public TTrovekParametersBase {
public:
    int Width = 0;
    std::unique_ptr<TTrovekParametersBase> Clone() const override {
        return std::make_unique<TFuzzParameters>(*this);
    }
};

// Every member built by Prototype holds a TFuzzParameters, which makes the cast valid. Name and
// When are read only to drive the text and date readers over the input, and their values are
// dropped. It returns true whatever the frame holds, so any refusal comes from the reader itself.
template <class T> bool LoadWidth(T* member, TStorageStreamFrame* frame) {
    static_cast<TFuzzParameters&>(*member->Parameters).Width = frame->GetInteger32(QStringLiteral("Width"));
    frame->GetText(QStringLiteral("Name"));
    frame->GetDateTime(QStringLiteral("When"));
    return true;
}

// Writes only a Width frame, which is the value LoadWidth keeps.
template <class T> bool SaveWidth(T* member, TStorageStreamFrame* frame) {
    frame->AddFrame(QStringLiteral("Width"))
        ->SetInteger32(static_cast<TFuzzParameters&>(*member->Parameters).Width);
    return true;
}

// Three member kinds (task, case and results) under one process. Each has a fixed GUID and the
// same load and save callbacks.
struct TPalette {
    TPalette() {
        Process.SetIDGuid(StringToGUID(QStringLiteral("{11111111-0000-0000-0000-000000000001}")));
        Process.SetOutputClass(&QObject::staticMetaObject);
        auto* task = Prototype(new TTrovekTask(&Owner), "{22222222-0000-0000-0000-000000000002}");
        task->OnSettingsLoad = LoadWidth<TTrovekTask>;
        task->OnSettingsSave = SaveWidth<TTrovekTask>;
        auto* branch = Prototype(new TTrovekCase(&Owner), "{44444444-0000-0000-0000-000000000004}");
        branch->OnSettingsLoad = LoadWidth<TTrovekCase>;
        branch->OnSettingsSave = SaveWidth<TTrovekCase>;
        auto* results = Prototype(new TTrovekResults(&Owner), "{55555555-0000-0000-0000-000000000005}");
        // Prototype gave it an output class, and this call clears it again. So the results kind is
        // the only one without an output class.
        results->SetOutputClass(nullptr);
        results->OnSettingsLoad = LoadWidth<TTrovekResults>;
        results->OnSettingsSave = SaveWidth<TTrovekResults>;
    }

    // Gives the member its kind's GUID, QObject input and output classes, and a fresh
    // TFuzzParameters. It also sets Process as its parent.
    template <class T> T* Prototype(T* member, const char* kind) {
        member->SetIDGuid(StringToGUID(QString::fromLatin1(kind)));
        member->SetInputClass(&QObject::staticMetaObject);
        member->SetOutputClass(&QObject::staticMetaObject);
        member->Parameters = std::make_unique<TFuzzParameters>();
        member->SetParentProcess(&Process);
        return member;
    }

    // Owner is declared before Process, so it exists when Process takes it as parent and is
    // destroyed after it.
    QObject Owner;
    TTrovekProcess Process{&Owner};
};

// A thrown Exception is turned into false, so a refusal by throwing is checked the same way as a
// refusal by returning.
bool Read(TTrovekProcess& process, const void* data, int64_t size) {
    TReadMemoryStream in(data, size);
    try {
        return ReadPresetStream(nullptr, in, process, 1.0f);
    } catch (const Exception&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The palette is built once per process. ClearRunChain empties what the previous input left
    // before this input is read.
    static TPalette palette;
    TTrovekProcess& process = palette.Process;
    process.ClearRunChain();
    if (!Read(process, data, int64_t(size))) {
        // The process was cleared just before, so a refused preset must leave no members or next
        // tasks behind.
        if (!process.RunChainMembers.isEmpty() || !process.NextTasks.isEmpty()) std::abort();
        return 0;
    }
    const int members = int(process.RunChainMembers.size());
    TMemoryStream out;
    TPresetInfo info;
    if (!WritePresetStream(info, out, process, 1.0f)) return 0; // nothing but empty groups to write
    // The written preset is read into the same process and must give back as many members as it
    // was written from.
    if (!Read(process, out.Memory(), out.Size()) || process.RunChainMembers.size() != members) std::abort();
    return 0;
}
