#pragma once
// The work handlers of the process members: the root "Input file" turns the
// run's file names into numbered payloads, the tasks change a payload in
// place, the cases pick a branch and the result gate stops a preview at the
// selected member. "Save picture" has its handler in SaveStep.h.

#include "framework/TrovekProcess.h"

class QString;
class TMyTrovekData;
class TPreviewState;
struct TStepMembers;

// Wires every work handler to its member: the root's task function, each
// task's OnTaskFunction, the cases' OnCase, the result gate of every task
// and case, and "Save picture"'s OnTaskFunction. The handlers read preview
// (which must outlive the members) and hold no state of their own. The
// root's progress callback is left to the window.
void AssignStepHandlers(const TStepMembers& members, TPreviewState& preview);
// Wires one member, a prototype of members or a flow member cloned from
// one, with the work handlers of its kind (found by its kind identity) and
// the result gate, reading preview.
void AssignStepHandler(TTrovekTaskBase* member, const TStepMembers& members, TPreviewState& preview);

// Decodes data's InputFileName into its bitmap with LoadPictureToBitmap32
// (format, size and depth into its fields; failure and cutShort as there),
// the picture's memory counted in data's PictureMemory (DecodeTicket, or
// what it holds already).
bool LoadPayloadPicture(TMyTrovekData& data, QString* failure = nullptr, QString* cutShort = nullptr);

// The handlers themselves, named after the members' components; each takes
// its parameters from Sender's Parameters.

// "Input file": a TTrovekBatchWork with one TMyTrovekData per file name.
bool TrovekProcess1TaskFunction(TTrovekProcess* Sender, QObject* Input, QObject*& Output);

// The tasks. Input is a TMyTrovekData; Output is the same object.
bool TrovekTask5TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output,
                             const TPreviewState& preview);
bool TrovekTask1TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output);  // "Resize"
bool TrovekTask2TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output);  // "Rotate"
bool TrovekTask3TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output);  // "Grayscale"
bool TrovekTask4TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output);  // "Flip"
bool TrovekTask6TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output);  // "Lighten/darken"
bool TrovekTask7TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output);  // "Invert"
bool TrovekTask8TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output);  // "Twirl"
bool TrovekTask9TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output);  // "Bloat"
bool TrovekTask10TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output); // "File name"

// The cases; always True. A case left at -1 routes the picture nowhere.
bool TrovekCase1Case(TTrovekCase* Sender, QObject* Input, int& OutputCase); // "Lossy or lossless"
bool TrovekCase2Case(TTrovekCase* Sender, QObject* Input, int& OutputCase); // "EXIF info"
bool TrovekCase3Case(TTrovekCase* Sender, QObject* Input, int& OutputCase); // "Bit depth"

// The result gate of every task and case: in a preview, the selected member
// shows its output and stops the picture (False); otherwise True.
bool TrovekTask5TaskFunctionResult(TTrovekTaskBase* Sender, QObject* Output, const TPreviewState& preview);
