// A stand-in for the optional dialogs library: its dialogs "choose" at once
// and report through the caller's hook as the real one does; what they were
// given can be asked for through the FakeQuorrel_ exports.

#include "updater/QuorrelDefs.h"

#include <cstring>
#include <string>

namespace {

std::u16string LastAdditional, LastStyle, LastTitle;
int LastType = -1;
int Freed = 0;
bool HadAppearance = false;

char16_t* Copy(const std::u16string& text) {
    auto* copy = new char16_t[text.size() + 1];
    std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
    copy[text.size()] = 0;
    return copy;
}

// Records what the caller passed, with null strings stored as empty, then drives the caller's hook
// in a fixed order: the dialog handle, a hovered selection, the results, then a request to free
// them. `several` picks a list of two names over one name.
int32_t Dialog(TOpenDialogParams params, TOpenDialogResults* results, bool several) {
    LastType = params.DialogType;
    LastAdditional = params.AdditionalParameters ? params.AdditionalParameters : u"";
    LastTitle = params.Title ? params.Title : u"";
    HadAppearance = params.Appearance != nullptr;
    LastStyle =
        params.Appearance && params.Appearance->VCLStyleTheme ? params.Appearance->VCLStyleTheme : u"";
    // The address of this call's own copy of params, so the hook may read it only during the call.
    const auto lParam = reinterpret_cast<intptr_t>(&params);
    params.HookProc(nullptr, QuorrelMsgDialogHandle, 0x1234, lParam);
    TQuorrelSelection selection{u"/picked/hover", nullptr};
    params.HookProc(nullptr, QuorrelMsgSelectFileName, reinterpret_cast<uintptr_t>(&selection), lParam);
    results->Successfull = 1;
    if (several) {
        // The count covers every char16_t: 13 + 1 + 13 + 1 + the literal's terminator = 29. Copy
        // adds one more zero, so the list ends in two zeros.
        static const char16_t names[] = u"/picked/a.txt\0/picked/b.txt\0";
        results->FileCount = 2;
        results->FileNames = Copy(std::u16string(names, sizeof names / sizeof names[0]));
        results->FileNamesSize = sizeof names / sizeof names[0];
    } else {
        results->FileCount = 1;
        results->FileName = Copy(u"/picked/folder/");
    }
    results->FilterIndex = 2;
    params.HookProc(nullptr, QuorrelMsgResults, reinterpret_cast<uintptr_t>(results), lParam);
    // Freed counts calls to Quorrel_FreeDialogResults, so it shows whether the hook answered this
    // message by freeing.
    params.HookProc(nullptr, QuorrelMsgFreeResults, reinterpret_cast<uintptr_t>(results), lParam);
    return 1;
}

} // namespace

extern "C" {

int32_t Quorrel_OpenDialog(TOpenDialogParams params, TOpenDialogResults* results) {
    return Dialog(params, results, true);
}
int32_t Quorrel_SaveDialog(TOpenDialogParams params, TOpenDialogResults* results) {
    return Dialog(params, results, false);
}
int32_t Quorrel_FolderDialog(TOpenDialogParams params, TOpenDialogResults* results) {
    return Dialog(params, results, false);
}
#ifndef FAKE_QUORREL_WITHOUT_SETTINGS
int32_t Quorrel_SettingsWindow() {
    return 1;
}
#endif
// Copy allocates with new[], hence delete[]; the pointers are nulled so a second call deletes
// null, which does nothing.
int32_t Quorrel_FreeDialogResults(TOpenDialogResults* results) {
    delete[] results->FileName;
    delete[] results->FileNames;
    results->FileName = results->FileNames = nullptr;
    ++Freed;
    return 1;
}

// Valid until the next dialog reassigns LastAdditional.
const char16_t* FakeQuorrel_LastAdditional() {
    return LastAdditional.c_str();
}
const char16_t* FakeQuorrel_LastStyle() {
    return LastStyle.c_str();
}
int FakeQuorrel_LastType() {
    return LastType;
}
int FakeQuorrel_Freed() {
    return Freed;
}
int FakeQuorrel_HadAppearance() {
    return HadAppearance ? 1 : 0;
}
}
