// Columns of the list view and the view's column layout queries.

#include "picturelist/ZarnelColumns.h"

#include "picturelist/Zarnel.h"
#include "platform/LayerCanvas.h"

namespace {

int Trunc(double value) {
    return int(value);
}

} // namespace

// ---------------------------------------------------------------- TZarnelColumn

TZarnelColumn::TZarnelColumn(TZarnel* parent) : FParent(parent) {}

TZarnelColumn::~TZarnelColumn() {
    if (Layer) Layer->Canvas()->FreeLayer(Layer);
}

void TZarnelColumn::SetCaption(const QString& value) {
    if (value == FCaption) return;
    FCaption = value;
    Update(false);
}

int TZarnelColumn::Width() const {
    return Trunc(FWidth * FParent->Scale());
}

void TZarnelColumn::SetWidth(int value) {
    const int stored = std::max(Trunc(value / FParent->Scale()), FMinWidth);
    if (stored == FWidth) return;
    FWidth = stored;
    Update(true);
}

int TZarnelColumn::MinWidth() const {
    return Trunc(FMinWidth * FParent->Scale());
}

void TZarnelColumn::SetMinWidth(int value) {
    if (value == MinWidth()) return;
    FMinWidth = Trunc(value / FParent->Scale());
    Update(true);
}

int TZarnelColumn::MaxWidth() const {
    return Trunc(FMaxWidth * FParent->Scale());
}

void TZarnelColumn::SetMaxWidth(int value) {
    if (value == MaxWidth()) return;
    FMaxWidth = Trunc(value / FParent->Scale());
    Update(true);
}

void TZarnelColumn::Update(bool reDrawItems) {
    if (FParent->SettingColumnHeaders()) return;
    if (reDrawItems) FParent->UpdateItemsColumn(this);
}

// ---------------------------------------------------------------- view queries

int TZarnel::GetItemWidth() const {
    int width = 0;
    for (const auto& column : Columns)
        width += column->Width();
    return width;
}

int TZarnel::GetColumnWidth(int columnIndex) const {
    for (const auto& column : Columns)
        if (column->Index == columnIndex) return column->Width();
    return 0;
}

int TZarnel::GetColumnItemX(int columnIndex) const {
    int x = 0;
    for (const auto& column : Columns)
        if (column->Index < columnIndex) x += column->Width();
    return x;
}

int TZarnel::GetColumnLeftSize(int columnIndex) const {
    int x = 0;
    for (const auto& column : Columns) {
        if (column->Index == columnIndex) return x;
        x += column->Width();
    }
    return 0;
}

int TZarnel::GetLastRowHeight() const {
    if (Items.empty()) return 0;
    if (FMultiColumnCount <= 1) return Items.back()->Height;
    const int count = int(Items.size());
    const int rest = count % FMultiColumnCount;
    if (rest == 0) return 0;
    int height = 0;
    for (int i = count - rest; i < count; ++i)
        height = std::max(height, Items[size_t(i)]->Height);
    return height;
}

void TZarnel::AddDefaultColumns() {
    const struct {
        const char* Caption;
        int Width;
    } defaults[] = {{"Icon", 124}, {"Data", 400}};
    for (const auto& entry : defaults) {
        auto column = std::make_unique<TZarnelColumn>(this);
        column->Index = int(Columns.size());
        TZarnelColumn& added = *column;
        Columns.push_back(std::move(column));
        added.SetCaption(QString::fromLatin1(entry.Caption));
        added.SetWidth(Trunc(entry.Width * FScale));
    }
}

void TZarnel::ClearColumns() {
    Columns.clear();
}

void TZarnel::UpdateItemsColumn(TZarnelColumn* column) {
    if (!column) return;
    for (auto& item : Items) {
        item->UpdateItemsColumn(column->Index, false);
        if (item->Selected()) {
            item->Selection->ClearGraphic();
            AddLayerSelected(*item);
        }
    }
    UpdateDisplay(true);
}
