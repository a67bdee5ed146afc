/*
 * Google Test cases that drive the flow editor through a fresh TEditorFixture in each test: they
 * check the task palette and combo box built on binding, where new items are placed on the canvas,
 * how presses, moves and releases select, move and wire items, and how pins are unlinked and items
 * deleted or cleared. The fixture's Press, Move, Release, Drag, Centre and Inside helpers stand in
 * for the mouse. Its Selections list records the selection changes the editor reports. Each test
 * reads back both the display items and the process members behind them (NextTasks, OutputCases,
 * RunChainMembers, SourceDisplayItems). Tests that check geometry call show() first so widget
 * sizes are laid out.
 */
#include "EditorFixture.h"
#include "TestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QRectF>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

TEST(Editor, BindingBuildsTaskListsAndStartItem) {
    TEditorFixture f;
    QStringList buttons;
    // Actions with empty text are skipped, so the gap between the palette buttons and Remove does
    // not appear in the list; in the toolbar that gap sits at index 4, which is why Remove is
    // action 5 elsewhere.
    for (QAction* action : f.Editor.ToolBarTasks->actions())
        if (!action->text().isEmpty()) buttons << action->text();
    EXPECT_EQ(buttons, (QStringList{"Resize", "Bit depth", "Save picture", "Other", "Remove", "Clear all"}));
    // The combo box holds the same four tasks as the palette buttons before the gap.
    EXPECT_EQ(f.Editor.ComboBoxTasks->count(), 4);
    EXPECT_EQ(f.Editor.ComboBoxTasks->currentIndex(), 0);
    ASSERT_TRUE(f.Editor.StartDisplayItem);
    EXPECT_EQ(f.Editor.SelectedItem, f.Editor.StartDisplayItem);
    EXPECT_TRUE(f.Editor.StartDisplayItem->Selected);
    EXPECT_EQ(f.Editor.ButtonAdd->text(), "Add selected task");

    // A palette button and the add button each clone a prototype into the flow,
    // at the top-left corner with its input pin inside the canvas.
    f.Editor.ToolBarTasks->actions()[1]->trigger();
    // Together with the trigger above, the expected order of RunChainMembers shows that palette
    // button 1 clones f.Case and combo entry 2 clones f.Results.
    f.Editor.ComboBoxTasks->setCurrentIndex(2);
    f.Editor.ButtonAdd->click();
    ASSERT_EQ(f.Process->RunChainMembers.size(), 2);
    EXPECT_EQ(f.Process->RunChainMembers[0]->ID(), f.Case->ID());
    EXPECT_EQ(f.Process->RunChainMembers[1]->ID(), f.Results->ID());
    TDisplayItem* added = f.Editor.ItemOf(f.Process->RunChainMembers[0]);
    ASSERT_TRUE(added);
    // The item goes to the free top-left corner at x = 8; its input pin sits 7 pixels to its left,
    // at x = 1, still inside the canvas.
    EXPECT_EQ(added->Layer->Location().Left, 8.0f);
    EXPECT_EQ(added->InputPin->Layer->Location().Left, 1.0f);
    // Adding a task leaves the selection alone: the new item is not selected and no selection
    // change is recorded.
    EXPECT_FALSE(added->Selected);
    EXPECT_TRUE(f.Selections.isEmpty());
}

TEST(Editor, TaskListLayouts) {
    TEditorFixture f;
    f.Editor.show();
    f.Editor.SetTaskListType(tltNone);
    // With no task panel, the editor image fills the widget less a 4-pixel margin on each side.
    EXPECT_EQ(f.Editor.EditorImage->geometry(), QRect(4, 4, 592, 392));
    EXPECT_FALSE(f.Editor.TasksPanelToolBar->isVisible());
    EXPECT_FALSE(f.Editor.TasksPanelComboBox->isVisible());
    f.Editor.SetTaskListType(tltComboBox);
    EXPECT_TRUE(f.Editor.TasksPanelComboBox->isVisible());
    // The image starts right below the combo-box panel.
    EXPECT_EQ(f.Editor.EditorImage->y(), f.Editor.TasksPanelComboBox->height());
    f.Editor.resize(700, 500);
    // The margin follows a resize: the 700 by 500 widget puts the bottom-right at 700 - 4 - 1 =
    // 695 and 500 - 4 - 1 = 495.
    EXPECT_EQ(f.Editor.EditorImage->geometry().bottomRight(), QPoint(695, 495));
    f.Editor.SetTaskListType(tltButtons);
    EXPECT_TRUE(f.Editor.TasksPanelToolBar->isVisible());
    EXPECT_EQ(f.Editor.EditorImage->y(), f.Editor.TasksPanelToolBar->height());
}

// A new member never lands on another item: not on the start item that a
// lower canvas moved up to the corner, nor on members added before it.
TEST(Editor, NewItemsCoverNoOtherItem) {
    TEditorFixture f;
    f.Editor.show();
    // Shrinking and then restoring the height leaves the start item near the top, so the corner a
    // new item would take is already occupied.
    f.Editor.resize(600, 60); // the start item moves up into the corner
    f.Editor.resize(600, 400);
    const auto boxOf = [](const TDisplayItem* item) {
        const TFloatRect r = item->Layer->Location();
        return QRectF(r.Left, r.Top, r.Width(), r.Height());
    };
    ASSERT_LT(boxOf(f.Editor.StartDisplayItem).top(), 20.0);
    QList<TDisplayItem*> added;
    // Seven prototypes of three kinds, so items of different heights must be packed around each
    // other.
    const std::initializer_list<TTrovekTaskBase*> prototypes{f.Task, f.Task, f.Case,   f.Results,
                                                             f.Task, f.Task, f.Results};
    for (TTrovekTaskBase* prototype : prototypes)
        added.append(f.Editor.AddTask(prototype));
    const QList<TDisplayItem*> items = f.Editor.ItemsTopDown();
    // The seven added items plus the start item.
    ASSERT_EQ(items.size(), 8);
    for (TDisplayItem* item : added) {
        const QRectF box = boxOf(item);
        // The position stored in the process member must match where the box is drawn.
        EXPECT_EQ(QPointF(item->TrovekItem->DisplayItemPositionX, item->TrovekItem->DisplayItemPositionY),
                  box.topLeft());
        for (TDisplayItem* other : items) {
            if (other == item) continue;
            EXPECT_FALSE(box.intersects(boxOf(other)))
                << item->Caption.toStdString() << " covers " << other->Caption.toStdString();
        }
    }
    // The corner is where a new member goes while it is free.
    TEditorFixture fresh;
    // In a new fixture the corner is free, so the item lands at (8, 1), the same place as in the
    // binding test.
    EXPECT_EQ(boxOf(fresh.Editor.AddTask(fresh.Task)).topLeft(), QPointF(8, 1));
}

// New members go where they can be seen and wired: the whole item, its pins
// included, inside the canvas and clear of a bar laid over its top-right
// corner, at every scale of the items; once no free place is left, to the
// top-left corner, where the first one went.
TEST(Editor, NewItemsAreAddedInsideTheCanvas) {
    // One scale below one and one above it, besides the default, so placement is tested with
    // smaller and larger item boxes.
    for (const float scale : {1.0f, 68.0f / 96.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        TEditorFixture f;
        f.Editor.ItemOptions()->ScaleBy(scale);
        f.Editor.show();
        const QRectF canvas(0, 0, f.Editor.EditorImage->width(), f.Editor.EditorImage->height());
        // A child widget of the editor, 300 by 30, over the top-right of the image, standing for
        // any bar laid on the canvas.
        QWidget bar(&f.Editor);
        bar.setGeometry(f.Editor.width() - 300, f.Editor.EditorImage->y(), 300, 30);
        bar.show();
        // The bar's rectangle moved into canvas coordinates, the ones layer locations use.
        const QRectF hidden = QRectF(bar.geometry()).translated(-f.Editor.EditorImage->pos());
        const auto rectOf = [](const TBitmapLayer* layer) {
            const TFloatRect r = layer->Location();
            return QRectF(r.Left, r.Top, r.Width(), r.Height());
        };
        QList<TDisplayItem*> added;
        // Sixty items, every third one a case, enough to use up the free places so that later ones
        // take the fallback.
        for (int i = 0; i < 60; ++i)
            added.append(f.Editor.AddTask(i % 3 == 0 ? static_cast<TTrovekTaskBase*>(f.Case) : f.Task));
        for (TDisplayItem* item : added) {
            // On failure the item's index in top-down order is printed to show which placement
            // went wrong.
            EXPECT_TRUE(canvas.contains(rectOf(item->Layer))) << f.Editor.ItemsTopDown().indexOf(item);
            EXPECT_FALSE(hidden.intersects(rectOf(item->Layer)));
            // Pins stick out of the box, so each pin's layer is checked on its own.
            for (const TDisplayItemPin* pin : item->Pins())
                EXPECT_TRUE(canvas.contains(rectOf(pin->Layer)));
        }
        // The fallback place is the top-left corner, where the first item went.
        EXPECT_EQ(rectOf(added.last()->Layer).topLeft(), rectOf(added.first()->Layer).topLeft());
    }
}

// A tall member takes the free place right below what covers the canvas's
// top, rather than falling back onto other items.
TEST(Editor, ATallNewItemFitsBelowABarOverTheCanvas) {
    TEditorFixture f;
    // Without a task panel the image fills the widget, so the 44-pixel bar covers the whole top of
    // a canvas only 228 high.
    f.Editor.SetTaskListType(tltNone);
    f.Editor.resize(600, 228);
    f.Editor.show();
    QWidget bar(&f.Editor);
    bar.setGeometry(0, 0, 600, 44);
    bar.show();
    // Five cases make the case item tall, leaving little vertical room below the bar.
    f.Case->SetCaseCount(5);
    const auto rectOf = [](const TBitmapLayer* layer) {
        const TFloatRect r = layer->Location();
        return QRectF(r.Left, r.Top, r.Width(), r.Height());
    };
    const QRectF box = rectOf(f.Editor.AddTask(f.Case)->Layer);
    EXPECT_TRUE(QRectF(0, 0, f.Editor.EditorImage->width(), f.Editor.EditorImage->height()).contains(box));
    EXPECT_FALSE(box.intersects(QRectF(bar.geometry()).translated(-f.Editor.EditorImage->pos())));
    // The item must also avoid the start item instead of being stacked on it.
    EXPECT_FALSE(box.intersects(rectOf(f.Editor.StartDisplayItem->Layer)));
}

// A new member lying on a wire would look wired: no pixel of any wire lies
// on a new member's box or pins, whichever way the wires run.
TEST(Editor, NewItemsLieOnNoWire) {
    TEditorFixture f;
    f.Editor.show();
    // Start -> a (up and to the right) -> b (back down to the left).
    TDisplayItem* a = f.Add(f.Task, 300, 1);
    TDisplayItem* b = f.Add(f.Task, 120, 280);
    f.Drag(f.Centre(f.Editor.StartDisplayItem->OutputPin.get()), f.Centre(a->InputPin.get()));
    f.Drag(f.Centre(a->OutputPin.get()), f.Centre(b->InputPin.get()));
    QList<const TBitmapLayer*> wires;
    for (const TDisplayItem* item : {a, b})
        for (const TBitmapLayer* wire : item->InputPin->LayerWires)
            wires << wire;
    // One wire per link, each held by the input pin it ends on.
    ASSERT_EQ(wires.size(), 2);
    const auto rectOf = [](const TBitmapLayer* layer) {
        const TFloatRect r = layer->Location();
        return QRectF(r.Left, r.Top, r.Width(), r.Height());
    };
    const auto onAWire = [&](const QRectF& rect) {
        for (const TBitmapLayer* wire : wires) {
            const TBitmap32& bitmap = wire->Bitmap();
            const QPointF origin = rectOf(wire).topLeft();
            for (int y = 0; y < bitmap.Height(); ++y)
                for (int x = 0; x < bitmap.Width(); ++x)
                    // A wire's bitmap is opaque black but for the line.
                    if (bitmap.Pixel(x, y) != clBlack32 && rect.contains(origin + QPointF(x + 0.5, y + 0.5)))
                        return true;
        }
        return false;
    };
    for (int i = 0; i < 12; ++i) {
        // Every fourth item is a case, whose box and pins differ from a plain task's.
        TDisplayItem* item = f.Editor.AddTask(i % 4 == 0 ? static_cast<TTrovekTaskBase*>(f.Case) : f.Task);
        EXPECT_FALSE(onAWire(rectOf(item->Layer))) << i;
        for (const TDisplayItemPin* pin : item->Pins())
            EXPECT_FALSE(onAWire(rectOf(pin->Layer))) << i;
    }
}

TEST(Editor, ClickSelectsWithTwoEventsAndMovesOnlyBeyondThreePixels) {
    TEditorFixture f;
    TDisplayItem* item = f.Add(f.Task, 150, 20);
    const QPoint p = f.Inside(item);

    // A press, a move of 3 pixels on each axis and a release: at most three pixels, so this is a
    // click and the item stays at 150.
    f.Press(p);
    f.Move(p + QPoint(3, -3));
    f.Release(p + QPoint(3, -3));
    // Each change records two entries, the item left and the item chosen, with the trailing digit
    // telling which.
    EXPECT_EQ(f.Selections, (QStringList{"Input file 0", "Resize 1"}));
    EXPECT_EQ(f.Editor.SelectedItem, item);
    EXPECT_TRUE(item->Selected);
    EXPECT_FALSE(f.Editor.StartDisplayItem->Selected);
    EXPECT_EQ(item->Layer->Location().Left, 150.0f);

    f.Selections.clear();
    f.Press(p); // already selected: still both events
    // A 4-pixel move passes the three-pixel threshold and makes the item the moving item.
    f.Move(p + QPoint(4, 0));
    EXPECT_EQ(f.Editor.MovingItem, item);
    f.Move(p + QPoint(30, 12));
    f.Release(p + QPoint(30, 12));
    EXPECT_EQ(f.Selections, (QStringList{"Resize 0", "Resize 1"}));
    // The drag moved it by (30, 12): left 150 + 30 = 180 and top 20 + 12 = 32, stored in the
    // member as well.
    EXPECT_EQ(item->Layer->Location().Left, 180.0f);
    EXPECT_EQ(item->TrovekItem->DisplayItemPositionX, 180.0f);
    EXPECT_EQ(item->TrovekItem->DisplayItemPositionY, 32.0f);
    // The input pin moves with the box and stays 7 pixels to its left, at 173.
    EXPECT_EQ(item->InputPin->Layer->Location().Left, 173.0f);
    EXPECT_EQ(f.Editor.MovingItem, nullptr);
}

TEST(Editor, SynthesizedMouseEventsReachTheHandlers) {
    TEditorFixture f;
    f.Editor.show();
    TDisplayItem* item = f.Add(f.Task, 150, 20);
    const QPoint p = f.Inside(item);
    // Real Qt events on the image widget, not direct handler calls, so the widget must forward
    // them to the editor.
    QTest::mousePress(f.Editor.EditorImage, Qt::LeftButton, {}, p);
    QTest::mouseMove(f.Editor.EditorImage, p + QPoint(20, 5));
    QTest::mouseRelease(f.Editor.EditorImage, Qt::LeftButton, {}, p + QPoint(20, 5));
    EXPECT_EQ(f.Editor.SelectedItem, item);
    // The 20-pixel move moved the item from 150 to 170.
    EXPECT_EQ(item->Layer->Location().Left, 170.0f);
}

TEST(Editor, PendingWireColours) {
    struct Row {
        const char* name;
        // Indexes into the from list built below.
        int from; // 0 start output, 1 A output, 2 A input, 3 case pin 0
        // Indexes into the to list built below; -1 drops the wire on empty canvas.
        int to;   // -1 nothing, 0 start output, 1 A input, 2 A output, 3 B input, 4 other input, 5 case input
        // Expected pixel at the middle of the pending wire: one value for a valid target, another
        // for a refused one, a third over empty canvas.
        TColor32 color;
        // Whether the editor keeps a destination pin while the wire hovers.
        bool target;
    } rows[] = {
        {"output onto an input", 0, 3, 0xFF00FF00, true},
        {"input onto an output", 2, 0, 0xFF00FF00, true},
        {"case pin onto an input", 3, 3, 0xFF00FF00, true},
        {"onto a pin of the same item", 1, 1, 0xFFFF0000, false},
        {"output onto an output", 1, 0, 0xFFFF0000, false},
        {"input onto an input", 2, 3, 0xFFFF0000, false},
        {"classes differ", 1, 4, 0xFFFF0000, false},
        {"link would close a loop", 1, 5, 0xFFFF0000, false},
        {"onto nothing", 0, -1, 0xFFFFFF00, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TEditorFixture f;
        TDisplayItem* a = f.Add(f.Task, 150, 20);
        TDisplayItem* b = f.Add(f.Task, 300, 20);
        TDisplayItem* other = f.Add(f.Other, 300, 150);
        TDisplayItem* c = f.Add(f.Case, 150, 200);
        auto* caseMember = static_cast<TTrovekCase*>(f.Member(c));
        // This existing link is what makes A output onto the case input close a loop.
        caseMember->AddCaseTask(0, f.Member(a)); // the case already leads to A
        const QList<TDisplayItemPin*> from = {f.Editor.StartDisplayItem->OutputPin.get(), a->OutputPin.get(),
                                              a->InputPin.get(), c->CasePins[0].get()};
        const QList<TDisplayItemPin*> to = {f.Editor.StartDisplayItem->OutputPin.get(),
                                            a->InputPin.get(),
                                            a->OutputPin.get(),
                                            b->InputPin.get(),
                                            other->InputPin.get(),
                                            c->InputPin.get()};
        const QPoint start = f.Centre(from[row.from]);
        const QPoint end = row.to < 0 ? QPoint(450, 350) : f.Centre(to[row.to]);
        f.Press(start);
        // A first small move starts the wire drag before the wire is moved onto the target.
        f.Move(start + QPoint(10, 10));
        f.Move(end);
        ASSERT_TRUE(f.Editor.PendingWire());
        const TBitmap32& wire = f.Editor.PendingWire()->Bitmap();
        // The wire's line runs between the shape's two ends, so its midpoint is a pixel that is
        // sure to be drawn in the wire's colour.
        const TWireShape shape = WireShape(from[row.from]->Anchor(), end);
        const QPointF mid = (shape.From + shape.To) / 2;
        EXPECT_EQ(wire.Pixel(int(mid.x()), int(mid.y())), row.color);
        EXPECT_EQ(f.Editor.DestPin() != nullptr, row.target);
        f.Release(end);
        // After release, whether the link was made or refused, no pending wire or start pin
        // remains.
        EXPECT_EQ(f.Editor.PendingWire(), nullptr);
        EXPECT_EQ(f.Editor.StartPin(), nullptr);
    }
}

TEST(Editor, DraggingLinksOutputToInput) {
    TEditorFixture f;
    TDisplayItem* a = f.Add(f.Task, 150, 20);
    TDisplayItem* c = f.Add(f.Case, 300, 20);
    TDisplayItem* r = f.Add(f.Results, 450, 20);
    // From an input pin to an output pin: the link still runs output to input.
    f.Drag(f.Centre(a->InputPin.get()), f.Centre(f.Editor.StartDisplayItem->OutputPin.get()));
    f.Drag(f.Centre(a->OutputPin.get()), f.Centre(c->InputPin.get()));
    // Case pin 2 links into the case's OutputCases[2] list rather than into NextTasks.
    f.Drag(f.Centre(c->CasePins[2].get()), f.Centre(r->InputPin.get()));
    EXPECT_EQ(f.Process->NextTasks, TTrovekTaskList{f.Member(a)});
    EXPECT_EQ(f.Member(a)->NextTasks, TTrovekTaskList{f.Member(c)});
    EXPECT_EQ(static_cast<TTrovekCase*>(f.Member(c))->OutputCases[2], TTrovekTaskList{f.Member(r)});
    ASSERT_EQ(a->SourceDisplayItems.size(), 1);
    EXPECT_EQ(a->SourceDisplayItems[0].SourceDisplayItem, f.Editor.StartDisplayItem);
    // -1 marks a source reached through an ordinary output; a case source keeps the case pin's
    // index, as r's does below.
    EXPECT_EQ(a->SourceDisplayItems[0].SourceCasePinIndex, -1);
    ASSERT_EQ(r->SourceDisplayItems.size(), 1);
    EXPECT_EQ(r->SourceDisplayItems[0].SourceCasePinIndex, 2);
    EXPECT_EQ(r->InputPin->LayerWires.size(), 1);

    // The same link again is refused; the drag state is reset all the same.
    TRecordingErrorSink errors;
    f.Press(f.Centre(a->OutputPin.get()));
    f.Move(f.Centre(a->OutputPin.get()) + QPoint(10, 10));
    f.Move(f.Centre(c->InputPin.get()));
    EXPECT_THROW(f.Release(f.Centre(c->InputPin.get())), ETrovekProcessError);
    EXPECT_EQ(f.Editor.StartPin(), nullptr);
    EXPECT_EQ(f.Editor.PendingWire(), nullptr);
    // The refused duplicate added no second source to c.
    EXPECT_EQ(c->SourceDisplayItems.size(), 1);
}

TEST(Editor, RightClickUnlinksByPinKind) {
    TEditorFixture f;
    TDisplayItem* a = f.Add(f.Task, 150, 20);
    TDisplayItem* c = f.Add(f.Case, 150, 200);
    TDisplayItem* r = f.Add(f.Results, 450, 20);
    TDisplayItem* r2 = f.Add(f.Results, 450, 200);
    auto* caseMember = static_cast<TTrovekCase*>(f.Member(c));
    f.Drag(f.Centre(f.Editor.StartDisplayItem->OutputPin.get()), f.Centre(a->InputPin.get()));
    f.Drag(f.Centre(a->OutputPin.get()), f.Centre(r->InputPin.get()));
    f.Drag(f.Centre(c->CasePins[0].get()), f.Centre(r->InputPin.get()));
    f.Drag(f.Centre(c->CasePins[1].get()), f.Centre(r->InputPin.get()));
    f.Drag(f.Centre(c->CasePins[1].get()), f.Centre(r2->InputPin.get()));
    f.Drag(f.Centre(c->CasePins[2].get()), f.Centre(r2->InputPin.get()));
    // r is fed by a and by case pins 0 and 1; r2 by case pins 1 and 2.
    ASSERT_EQ(r->SourceDisplayItems.size(), 3);

    // Case pin 1: only the links of case 1 go.
    f.Press(f.Centre(c->CasePins[1].get()), Qt::RightButton);
    f.Release(f.Centre(c->CasePins[1].get()));
    // Right-clicking case pin 1 cuts its links to both r and r2, leaving r with two sources and r2
    // with one.
    EXPECT_TRUE(caseMember->OutputCases[1].isEmpty());
    EXPECT_EQ(caseMember->OutputCases[0], TTrovekTaskList{f.Member(r)});
    EXPECT_EQ(caseMember->OutputCases[2], TTrovekTaskList{f.Member(r2)});
    EXPECT_EQ(r->SourceDisplayItems.size(), 2);
    EXPECT_EQ(r2->SourceDisplayItems.size(), 1);

    // The input pin: every incoming link, from tasks and from case pins.
    f.Press(f.Centre(r->InputPin.get()), Qt::RightButton);
    f.Release(f.Centre(r->InputPin.get()));
    // Only r's incoming links go; case pin 2's link to r2 is kept.
    EXPECT_TRUE(r->SourceDisplayItems.isEmpty());
    EXPECT_TRUE(r->InputPin->LayerWires.isEmpty());
    EXPECT_FALSE(f.Member(a)->HasNextTasks());
    EXPECT_FALSE(caseMember->HasNextTasks(0));
    EXPECT_TRUE(caseMember->HasNextTasks(2));

    // An output pin: every link leaving it.
    f.Press(f.Centre(f.Editor.StartDisplayItem->OutputPin.get()), Qt::RightButton);
    f.Release(f.Centre(f.Editor.StartDisplayItem->OutputPin.get()));
    // Unlinking the start output clears the process's own NextTasks and a's source entry.
    EXPECT_FALSE(f.Process->HasNextTasks());
    EXPECT_TRUE(a->SourceDisplayItems.isEmpty());
}

TEST(Editor, DeleteAndClear) {
    TEditorFixture f;
    TDisplayItem* a = f.Add(f.Task, 150, 20);
    TDisplayItem* c = f.Add(f.Case, 150, 200);
    TDisplayItem* r = f.Add(f.Results, 450, 20);
    // The case feeds a from pin 0 and r from pin 1, while a also feeds r, so deleting a must clean
    // up a case list and a task link.
    f.Drag(f.Centre(f.Editor.StartDisplayItem->OutputPin.get()), f.Centre(c->InputPin.get()));
    f.Drag(f.Centre(c->CasePins[0].get()), f.Centre(a->InputPin.get()));
    f.Drag(f.Centre(c->CasePins[1].get()), f.Centre(r->InputPin.get()));
    f.Drag(f.Centre(a->OutputPin.get()), f.Centre(r->InputPin.get()));
    auto* caseMember = static_cast<TTrovekCase*>(f.Member(c));
    QPointer<TTrovekTaskBase> deleted = f.Member(a);

    // Deleting the target of a case link takes it out of the case's list.
    f.Press(f.Inside(a));
    f.Release(f.Inside(a));
    f.Selections.clear();
    // A wire drag is left open from a's output, so deletion must end it before the item is freed.
    f.Press(f.Centre(a->OutputPin.get())); // a wire drag from a pin of the item about to go
    f.Move(f.Centre(a->OutputPin.get()) + QPoint(20, 20));
    f.Editor.DeleteSelected();
    // This move would use the drag state, so it must no longer refer to the deleted item.
    f.Move(QPoint(300, 300)); // nothing of the freed item is used
    // QPointer nulls itself when the member is destroyed, proving it was freed.
    EXPECT_TRUE(deleted.isNull());
    EXPECT_TRUE(caseMember->OutputCases[0].isEmpty());
    EXPECT_EQ(caseMember->OutputCases[1], TTrovekTaskList{f.Member(r)});
    EXPECT_EQ(f.Process->RunChainMembers.size(), 2);
    EXPECT_EQ(r->SourceDisplayItems.size(), 1);
    // The selection falls back to the start item without recording a selection change.
    EXPECT_EQ(f.Editor.SelectedItem, f.Editor.StartDisplayItem);
    EXPECT_TRUE(f.Editor.StartDisplayItem->Selected);
    EXPECT_TRUE(f.Selections.isEmpty());
    EXPECT_EQ(f.Editor.ItemOf(deleted), nullptr);

    // The start item stays; the button's error goes to the error box.
    TRecordingErrorSink errors;
    // The start item is selected now, so Remove must refuse and report the error through the sink.
    f.Editor.ToolBarTasks->actions()[5]->trigger(); // "Remove" (after the palette and the gap)
    EXPECT_EQ(errors.Messages, QStringList{"It's not possible to delete the starting item."});

    f.Press(f.Inside(r));
    f.Release(f.Inside(r));
    f.Selections.clear();
    // Clear runs with r selected, and the selection still returns to the start item with no change
    // recorded.
    f.Editor.Clear();
    EXPECT_TRUE(f.Process->RunChainMembers.isEmpty());
    EXPECT_FALSE(f.Process->HasNextTasks());
    EXPECT_EQ(f.Editor.ItemsTopDown(), QList<TDisplayItem*>{f.Editor.StartDisplayItem});
    EXPECT_EQ(f.Editor.SelectedItem, f.Editor.StartDisplayItem);
    EXPECT_TRUE(f.Selections.isEmpty());
    // Only the start item's box and its output pin layer are left.
    EXPECT_EQ(f.Editor.EditorImage->LayerCount(), 2); // the start item's box and pin
}

TEST(Editor, LeavingEndsTheDrag) {
    TEditorFixture f;
    TDisplayItem* a = f.Add(f.Task, 150, 20);
    f.Press(f.Centre(a->OutputPin.get()));
    f.Move(QPoint(300, 300));
    ASSERT_TRUE(f.Editor.PendingWire());
    // Leaving the image drops the pending wire and the start pin at once.
    f.Editor.EditorImageMouseLeave();
    EXPECT_EQ(f.Editor.PendingWire(), nullptr);
    EXPECT_EQ(f.Editor.StartPin(), nullptr);
    // The next press on the item body moves the item instead of resuming the old wire.
    f.Press(f.Inside(a)); // a later press starts afresh
    f.Move(f.Inside(a) + QPoint(10, 0));
    EXPECT_EQ(f.Editor.PendingWire(), nullptr);
    EXPECT_EQ(f.Editor.MovingItem, a);
}

TEST(Editor, CasePinHint) {
    TEditorFixture f;
    TDisplayItem* c = f.Add(f.Case, 150, 150);
    f.Editor.EditorImageMouseMove(Qt::NoButton, {}, f.Centre(c->CasePins[1].get()).x(),
                                  f.Centre(c->CasePins[1].get()).y());
    ASSERT_TRUE(f.Editor.HintLayer());
    const TBitmap32& hint = f.Editor.HintLayer()->Bitmap();
    // The hint is the width of the pin's name plus 25 pixels.
    EXPECT_EQ(hint.Width(), hint.TextExtent("16 bit").width() + 25);
    EXPECT_EQ(hint.Pixel(1, 1), 0x883F3F3Fu);
    const TFloatRect r = f.Editor.HintLayer()->Location();
    // Centred across the image and placed at one eighth of the free height.
    EXPECT_EQ(int(r.Left), (f.Editor.EditorImage->width() - hint.Width()) / 2);
    EXPECT_EQ(int(r.Top), (f.Editor.EditorImage->height() - hint.Height()) / 8);
    // The third pin has no name: the hint stays as it is.
    TBitmapLayer* shown = f.Editor.HintLayer();
    // A pin without a name leaves the current hint layer in place rather than replacing or
    // removing it.
    f.Editor.EditorImageMouseMove(Qt::NoButton, {}, f.Centre(c->CasePins[2].get()).x(),
                                  f.Centre(c->CasePins[2].get()).y());
    EXPECT_EQ(f.Editor.HintLayer(), shown);
    // Moving over empty canvas removes the hint.
    f.Editor.EditorImageMouseMove(Qt::NoButton, {}, 500, 300);
    EXPECT_EQ(f.Editor.HintLayer(), nullptr);
}

TEST(Editor, ForgetsAProcessThatGoesAway) {
    // Heap-allocated so the fixture can outlive the process deleted below.
    auto f = std::make_unique<TEditorFixture>();
    f->Add(f->Task, 150, 20);
    delete f->Process;
    // The editor notices the deletion and drops its process, start item, layers and combo entries.
    EXPECT_EQ(f->Editor.TrovekProcess(), nullptr);
    EXPECT_EQ(f->Editor.StartDisplayItem, nullptr);
    EXPECT_EQ(f->Editor.EditorImage->LayerCount(), 0);
    EXPECT_EQ(f->Editor.ComboBoxTasks->count(), 0);
    // A mouse move after the process is gone must not touch any of the freed items.
    f->Editor.EditorImageMouseMove(Qt::NoButton, {}, 10, 10);
}

#include "moc_EditorFixture.cpp"
