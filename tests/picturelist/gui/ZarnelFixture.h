#pragma once
// A list view on the offscreen platform with a clock the test moves, and
// helpers that queue items and run frames the way the host's timer does.

#include "picturelist/Zarnel.h"
#include "platform/LayerCanvas.h"

#include <QScrollBar>
#include <gtest/gtest.h>
#include <memory>

// Counts how many of its kind are alive, to see that the view freed something.
struct TCountedData : TZarnelObject {
    static inline int Alive = 0;
    TCountedData() { ++Alive; }
    ~TCountedData() override { --Alive; }
};

class ZarnelFixture : public ::testing::Test {
protected:
    // Milliseconds on the view's clock since a fixed start.
    double OffsetMs = 0;
    std::unique_ptr<TZarnel> View;

    void SetUp() override { Adopt(std::make_unique<TZarnel>()); }
    void TearDown() override { View.reset(); }

    // Takes view (or a descendant) as the one under test.
    void Adopt(std::unique_ptr<TZarnel> view) {
        TCountedData::Alive = 0;
        View = std::move(view);
        const TDateTime start = EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);
        View->Clock = [this, start] { return TDateTime(start.Value + OffsetMs / 86400000.0); };
        View->IconArrowDown.SetSize(8, 6);
        View->IconArrowUp.SetSize(8, 6);
        View->IconArrowDownHot.SetSize(8, 6);
        View->IconArrowUpHot.SetSize(8, 6);
        ResizeDisplay(1000, 600);
        View->show();
    }

    void ResizeDisplay(int width, int height) {
        const int frame = View->frameWidth();
        View->resize(width + 2 * frame, height + 2 * frame);
    }

    // One column of the given width in place of the default ones.
    void SetSingleColumn(int width) {
        View->ClearColumns();
        auto column = std::make_unique<TZarnelColumn>(View.get());
        column->Index = 0;
        TZarnelColumn& added = *column;
        View->Columns.push_back(std::move(column));
        added.SetWidth(width);
        View->RefreshColumnLayout();
    }

    // An item with one text in column 1 (or none), queued for the view.
    static std::unique_ptr<TZarnelItem> NewItem(const QString& text = QStringLiteral("item"),
                                                int height = 0) {
        auto item = std::make_unique<TZarnelItem>();
        item->Height = height;
        if (!text.isEmpty()) item->AddText(text);
        return item;
    }

    TZarnelItem* AddItem(const QString& text = QStringLiteral("item"), int height = 0) {
        View->InQueue.Add(NewItem(text, height));
        View->ParseInQueueAll();
        return View->Items.back().get();
    }

    // A new first text for the item at index, queued as a producer sends one.
    void QueueText(int index, const QString& text) {
        auto subItem = std::make_unique<TZarnelItemText>();
        subItem->Parent = View->Items[size_t(index)].get();
        subItem->ParentGUID = View->Items[size_t(index)]->GUID;
        subItem->Index = 0;
        subItem->Text = text;
        View->InQueue.Add(std::move(subItem));
    }

    // Host ticks at the current clock.
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            View->ParseInQueue();
            View->UpdateDisplay(false);
        }
    }
    // Moves the clock on and runs one tick.
    void Advance(double milliseconds) {
        OffsetMs += milliseconds;
        Tick();
    }
    // Lets every animation end.
    void Settle() {
        for (int i = 0; i < 4; ++i)
            Advance(2000);
    }

    int Count() const { return int(View->Items.size()); }
};
