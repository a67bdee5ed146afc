#pragma once
// The updater's scaling of its windows from their 96-DPI design. Beyond the
// main program's scaling it sizes tool bars to their buttons, wraps each in
// a panel of its own with its icons scaled, and keeps edit and combo-box
// fonts from turning bold.

#include <QFont>

class QRect;
class QScreen;
class QTreeView;
class QWidget;

namespace NorventForms {

// Scales the form to DPI, lowered where needed so that it fits the monitor
// under the mouse cursor (its title bar included), but never below 96, and
// centres it there, made smaller where even so the monitor has no room for
// it (FitFormToMonitor). Returns the DPI used. At 96 (or a DPI not yet
// taken) 96 is returned and nothing is scaled; a form the monitor has no
// room for is made to fit it all the same, others are left as they are.
int ScaleFormToDPI(QWidget* form, int DPI);

// The room windows have on the monitor: its available area, without 48
// pixels at the bottom kept free for a panel.
QRect FreeArea(QScreen* monitor);
// Makes the form, its frame and title bar included, no larger than the
// area, as far as its minimum size allows, and centres it there.
void FitFormToArea(QWidget* form, const QRect& area);
// FitFormToArea with the free area of the monitor under the mouse cursor.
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
