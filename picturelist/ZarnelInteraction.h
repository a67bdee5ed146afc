#pragma once
// Types of the list view's mouse and keyboard handling: the drag states and
// the events that only the interaction handlers fire.

#include <QString>
#include <Qt>
#include <functional>

class QLineEdit;
class QObject;
class QPlainTextEdit;
class TZarnel;
class TZarnelColumn;
class TZarnelItem;
class TZarnelItemText;
class TZarnelItemTextMultiLine;

// Auto-scrolling while the view's own drag is near the top or bottom edge.
enum TZarnelScrollAction { ssaNone, ssaDown, ssaUp };
// Which insert line a drop position shows: between two items side by side
// (a vertical line) or one above the other (a horizontal line).
enum TZarnelInsertItemMode { siimVertical, siimHorizontal };

using TZarnelMouseEvent =
    std::function<void(TZarnel* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;
using TZarnelMouseMoveEvent = std::function<void(TZarnel* sender, Qt::KeyboardModifiers shift, int x, int y)>;
using TZarnelSenderEvent = std::function<void(QObject* sender)>;
using TZarnelKeyEvent = std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)>;
using TZarnelItemHotEvent = std::function<void(TZarnel* sender, TZarnelItem* item, bool hot)>;
using TZarnelItemHintEvent = std::function<void(TZarnel* sender, TZarnelItem* item, bool show)>;
using TZarnelColumnClickEvent = std::function<void(TZarnel* sender, TZarnelColumn* column)>;
using TZarnelItemEditEvent =
    std::function<void(TZarnel* sender, TZarnelItem* item, TZarnelItemText* textItem,
                       const QString& previousText, const QString& newText, bool& allow)>;
using TZarnelItemEditMultiLineEvent =
    std::function<void(TZarnel* sender, TZarnelItem* item, TZarnelItemTextMultiLine* textItem,
                       const QString& previousText, const QString& newText, bool& allow)>;
using TZarnelItemEditChangeEvent =
    std::function<void(TZarnel* sender, TZarnelItem* item, TZarnelItemText* textItem, QLineEdit* edit)>;
using TZarnelItemEditMultiLineChangeEvent = std::function<void(
    TZarnel* sender, TZarnelItem* item, TZarnelItemTextMultiLine* textItem, QPlainTextEdit* memo)>;
// Source is what is dragged (the view for its own drag).
using TZarnelDragOverEvent =
    std::function<void(TZarnel* sender, QObject* source, int x, int y, bool& accept)>;
using TZarnelDragDropEvent = std::function<void(TZarnel* sender, QObject* source, int x, int y)>;
using TZarnelEndDragEvent = std::function<void(TZarnel* sender, QObject* target, int x, int y)>;
