#pragma once
// A flow editor bound to a process whose palette holds a task, a case of
// three cases, a results member and a task of another class.

#include "framework/TrovekProcessEditor.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QToolBar>

class TEditorPicture : public TTrovekTaskDataBase {
    Q_OBJECT
public:
    std::unique_ptr<TTrovekTaskDataBase> Clone() const override { return std::make_unique<TEditorPicture>(); }
};

class TEditorOther : public QObject {
    Q_OBJECT
};

// A process with a palette of a task, a case of three cases, a results
// member and a task of another class, bound to an editor of 600 x 400.
struct TEditorFixture {
    TEditorFixture() {
        Process = new TTrovekProcess(&Owner);
        Process->SetTaskName("Input file");
        Process->SetOutputClass(&TEditorPicture::staticMetaObject);
        Task = Prototype<TTrovekTask>("Resize", &TEditorPicture::staticMetaObject);
        Case = Prototype<TTrovekCase>("Bit depth", &TEditorPicture::staticMetaObject);
        Case->SetCaseCount(3);
        Case->SetCaseNames({"8 bit", "16 bit"});
        Results = Prototype<TTrovekResults>("Save picture", &TEditorPicture::staticMetaObject);
        Other = Prototype<TTrovekTask>("Other", &TEditorOther::staticMetaObject);
        Editor.resize(600, 400);
        Editor.OnSelectItem = [this](TTrovekProcessEditor*, TTrovekBase* item, bool selected) {
            Selections << QStringLiteral("%1 %2").arg(item->TaskName()).arg(selected);
            return true;
        };
        Editor.SetTrovekProcess(Process);
    }
    template <class T> T* Prototype(const QString& name, const QMetaObject* cls) {
        auto* member = new T(&Owner);
        member->SetTaskName(name);
        member->SetInputClass(cls);
        member->SetOutputClass(cls);
        // The same kind identity in every fixture, so that presets carry over.
        member->SetIDGuid(QUuid::createUuidV5(QUuid(), name));
        member->SetParentProcess(Process);
        return member;
    }
    TDisplayItem* Add(TTrovekTaskBase* prototype, int x, int y) {
        TDisplayItem* item = Editor.AddTask(prototype);
        item->MoveTo(float(x), float(y));
        item->TrovekItem->DisplayItemPositionX = float(x);
        item->TrovekItem->DisplayItemPositionY = float(y);
        return item;
    }
    static QPoint Centre(const TBitmapLayer* layer) {
        const TFloatRect r = layer->Location();
        return QPoint(int((r.Left + r.Right) / 2), int((r.Top + r.Bottom) / 2));
    }
    static QPoint Centre(const TDisplayItemPin* pin) { return Centre(pin->Layer); }
    // A box point away from its pins.
    static QPoint Inside(const TDisplayItem* item) {
        const TFloatRect r = item->Layer->Location();
        return QPoint(int(r.Left) + 20, int(r.Top) + 10);
    }
    void Press(QPoint p, Qt::MouseButton button = Qt::LeftButton) {
        Editor.EditorImageMouseDown(button, {}, p.x(), p.y());
    }
    void Move(QPoint p) { Editor.EditorImageMouseMove(Qt::LeftButton, {}, p.x(), p.y()); }
    void Release(QPoint p) { Editor.EditorImageMouseUp(Qt::LeftButton, {}, p.x(), p.y()); }
    // Drags from a to b in two moves and releases there.
    void Drag(QPoint a, QPoint b, Qt::MouseButton button = Qt::LeftButton) {
        Press(a, button);
        Move(a + QPoint(10, 10));
        Move(b);
        Release(b);
    }
    TTrovekTaskBase* Member(const TDisplayItem* item) const {
        return qobject_cast<TTrovekTaskBase*>(item->TrovekItem);
    }

    QObject Owner;
    TTrovekProcess* Process;
    TTrovekTask* Task;
    TTrovekCase* Case;
    TTrovekResults* Results;
    TTrovekTask* Other;
    TTrovekProcessEditor Editor;
    QStringList Selections;
};
