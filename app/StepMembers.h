#pragma once
// The fifteen members of the main program's processes: the root "Input
// file", ten tasks, three cases and "Save picture", with their identities,
// icons, classes, parameter sets and settings handlers. The work handlers
// (OnTaskFunction, OnCase, OnTaskFunctionResult, OnProgressCallback) are
// assigned by their owner. Made without any window, so that a process can be
// built and run headless.

#include "framework/TrovekProcess.h"

class QObject;

struct TStepMembers {
    TTrovekProcess* TrovekProcess1 = nullptr; // "Input file"
    TTrovekTask* TrovekTask5 = nullptr;       // "Loader"
    TTrovekTask* TrovekTask1 = nullptr;       // "Resize"
    TTrovekTask* TrovekTask2 = nullptr;       // "Rotate"
    TTrovekTask* TrovekTask3 = nullptr;       // "Grayscale"
    TTrovekTask* TrovekTask4 = nullptr;       // "Flip"
    TTrovekTask* TrovekTask6 = nullptr;       // "Lighten/darken"
    TTrovekTask* TrovekTask7 = nullptr;       // "Invert"
    TTrovekTask* TrovekTask8 = nullptr;       // "Twirl"
    TTrovekTask* TrovekTask9 = nullptr;       // "Bloat"
    TTrovekTask* TrovekTask10 = nullptr;      // "File name"
    TTrovekCase* TrovekCase1 = nullptr;       // "Lossy or lossless"
    TTrovekCase* TrovekCase2 = nullptr;       // "EXIF info"
    TTrovekCase* TrovekCase3 = nullptr;       // "Bit depth"
    TTrovekResults* TrovekResults1 = nullptr; // "Save picture"

    // Every member but the root, in palette order.
    TTrovekTaskList Prototypes() const;
};

// Creates the members as children of owner (named after their components:
// "TrovekProcess1", "TrovekTask5", ...); the root's palette lists the others
// in the order of the editor's task buttons. Each configurable member gets
// its parameter set with defaults and its settings writer and reader.
TStepMembers CreateStepMembers(QObject* owner);
