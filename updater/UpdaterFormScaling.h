#pragma once
// The updater's scaling of its windows from their 96-DPI design. Beyond the
// main program's scaling it sizes tool bars to their buttons, wraps each in
// a panel of its own with its icons scaled, and keeps edit and combo-box
// fonts from turning bold.

#include <QFont>

class QTreeView;
class QWidget;

namespace NorventForms {

// Scales the form to DPI, lowered where needed so that it fits the monitor
// under the mouse cursor (its title bar included), but never below 96, and
// centres it. Returns the DPI used; at 96 (or a DPI not yet taken) nothing
// changes and 96 is returned.
int ScaleFormToDPI(QWidget* form, int DPI);

// Makes the form no larger than the monitor under the mouse cursor leaves
// room for (its frame and title bar, and 48 pixels for the panel, kept
// free), as far as its minimum size allows, and centres it there.
void FitFormToMonitor(QWidget* form);

// The steps of the scaling, each over every control inside control.
// Raises Exception("Error: <tool bar> -> <parent>") for a tool bar without a parent.
void AutoSizeToolBars(QWidget* control);
// Every tool bar not yet wrapped: icons scaled by numerator / denominator and
// the bar moved into a new panel "PanelFor<tool bar's name>" that takes its
// place. A bar is wrapped once.
void WrapToolBarsInPanels(QWidget* control, int numerator, int denominator);
void SetEditParentFonts(QWidget* control);
void RestoreEditFonts(QWidget* control);
// Sizes every panel that holds a tool bar to the bar plus 2 pixels each way.
void FitToolBarPanels(QWidget* control);

// Gives the form the windows' designed font, Tahoma at 8 points in bold,
// and returns it.
QFont SetDesignFont(QWidget* form);

// Every column's width becomes width × DPI / 96.
void ScaleListViewColumns(QTreeView* listView, int DPI);

} // namespace NorventForms
