#include "EditorFixture.h"
#include "TestSupport.h"
#include "framework/TrovekProcessEditorPresets.h"
#include "platform/MathUtils.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// The flow as text: every member's kind and position in flow order, then
// its links by flow position (the process is "P").
QStringList DescribeFlow(const TTrovekProcess& process) {
    const TTrovekTaskList& members = process.RunChainMembers;
    QStringList lines;
    for (const TTrovekTaskBase* m : members)
        lines << QStringLiteral("%1 %2,%3")
                     .arg(m->TaskName())
                     .arg(m->DisplayItemPositionX)
                     .arg(m->DisplayItemPositionY);
    const auto links = [&](const QString& from, const TTrovekTaskList& followers) {
        for (TTrovekTaskBase* next : followers)
            lines << from + QStringLiteral("->") + QString::number(members.indexOf(next));
    };
    links(QStringLiteral("P"), process.NextTasks);
    for (int i = 0; i < members.size(); ++i) {
        links(QString::number(i), members[i]->NextTasks);
        if (auto* c = qobject_cast<const TTrovekCase*>(members[i]))
            for (int k = 0; k < c->CaseCount(); ++k)
                links(QStringLiteral("%1[%2]").arg(i).arg(k), c->OutputCases[k]);
    }
    return lines;
}

// The editor's link records as text, the same way.
QStringList DescribeRecords(TTrovekProcessEditor& editor) {
    QStringList lines;
    for (TDisplayItem* item : editor.ItemsTopDown())
        for (const TSourceDisplayItem& link : item->SourceDisplayItems)
            lines << QStringLiteral("%1<-%2[%3]")
                         .arg(item->Caption, link.SourceDisplayItem->Caption)
                         .arg(link.SourceCasePinIndex);
    lines.sort();
    return lines;
}

// Start -> case; case 0 -> A; case 1 -> save; A -> save; case 2 -> second save.
void BuildDemoFlow(TEditorFixture& f) {
    TDisplayItem* a = f.Add(f.Task, 230, 40);
    TDisplayItem* c = f.Add(f.Case, 110, 150);
    TDisplayItem* r = f.Add(f.Results, 400, 90);
    TDisplayItem* r2 = f.Add(f.Results, 400, 230);
    f.Drag(f.Centre(f.Editor.StartDisplayItem->OutputPin.get()), f.Centre(c->InputPin.get()));
    f.Drag(f.Centre(c->CasePins[0].get()), f.Centre(a->InputPin.get()));
    f.Drag(f.Centre(c->CasePins[1].get()), f.Centre(r->InputPin.get()));
    f.Drag(f.Centre(a->OutputPin.get()), f.Centre(r->InputPin.get()));
    f.Drag(f.Centre(c->CasePins[2].get()), f.Centre(r2->InputPin.get()));
}

// A preset bar over the fixture's editor, listing <home>/Presets.
struct TBarFixture {
    TBarFixture() {
        Folder = Home.File(QStringLiteral("Presets"));
        QDir().mkpath(Folder);
        Bar.SetTrovekProcessEditor(&Editor.Editor);
        Bar.PresetOptions()->SetPresetFolder(Folder);
        Bar.LoadPresets();
    }
    void Type(const QString& name) {
        Bar.ComboBoxPresets->setCurrentIndex(-1);
        Bar.ComboBoxPresets->setEditText(name);
    }
    QStringList Entries() const {
        QStringList entries;
        for (int i = 0; i < Bar.ComboBoxPresets->count(); ++i)
            entries << Bar.ComboBoxPresets->itemText(i);
        return entries;
    }
    QStringList Files() const {
        return QDir(Folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Shows the bar in an active window, so that focus moves as for a user.
    void Show() {
        Bar.show();
        Bar.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Bar));
    }
    // Chooses entry index with the keys on the closed box, as a user does.
    void PickByKeys(int index) {
        Bar.ComboBoxPresets->setCurrentIndex(index - 1);
        QTest::keyClick(Bar.ComboBoxPresets, Qt::Key_Down);
    }
    // One notch of the wheel over the closed box, towards the next entry.
    void Wheel() {
        QComboBox* box = Bar.ComboBoxPresets;
        QWheelEvent wheel(QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(box, &wheel);
    }

    TTestHome Home;
    QString Folder;
    TEditorFixture Editor;
    TTrovekProcessEditorPresets Bar;
};

} // namespace

TEST(EditorPresets, SaveClearLoadGivesTheSameGraph) {
    TTestHome home;
    TEditorFixture f;
    BuildDemoFlow(f);
    const QStringList flow = DescribeFlow(*f.Process);
    const QStringList records = DescribeRecords(f.Editor);
    ASSERT_EQ(records.size(), 5);
    const QString file = home.File(QStringLiteral("flow.tpcf"));
    ASSERT_TRUE(f.Editor.SaveConfiguration(file, nullptr));

    TPresetInfo header;
    ASSERT_TRUE(ReadPresetInfo(file, header));
    EXPECT_EQ(header.PresetName, "Unnamed preset");
    EXPECT_EQ(header.Author, "Kelvane");
    EXPECT_EQ(header.Description, "No description");

    f.Editor.Clear();
    EXPECT_TRUE(f.Process->RunChainMembers.isEmpty());
    TPresetInfo loaded;
    EXPECT_TRUE(f.Editor.LoadConfiguration(file, &loaded));
    EXPECT_EQ(loaded.FileName, file);
    EXPECT_EQ(DescribeFlow(*f.Process), flow);
    EXPECT_EQ(DescribeRecords(f.Editor), records);
    EXPECT_EQ(f.Editor.ItemsTopDown().size(), 5);
    EXPECT_EQ(f.Editor.SelectedItem, f.Editor.StartDisplayItem);
    int wires = 0;
    for (TDisplayItem* item : f.Editor.ItemsTopDown())
        if (item->InputPin) wires += int(item->InputPin->LayerWires.size());
    EXPECT_EQ(wires, 5);

    // A file that cannot be read leaves the flow and its items as they were.
    EXPECT_THROW(f.Editor.LoadConfiguration(home.File(QStringLiteral("missing.tpcf")), nullptr), Exception);
    EXPECT_EQ(DescribeFlow(*f.Process), flow);
    EXPECT_EQ(DescribeRecords(f.Editor), records);
}

TEST(EditorPresets, ScaledPositionsAreStoredUnscaled) {
    TTestHome home;
    const QString file = home.File(QStringLiteral("scaled.tpcf"));
    {
        TEditorFixture f;
        f.Editor.ItemOptions()->ScaleBy(1.5f);
        f.Add(f.Task, 150, 60);
        ASSERT_TRUE(f.Editor.SaveConfiguration(file, nullptr));
    }
    TEditorFixture f;
    ASSERT_TRUE(f.Editor.LoadConfiguration(file, nullptr));
    ASSERT_EQ(f.Process->RunChainMembers.size(), 1);
    EXPECT_EQ(f.Editor.ItemOf(f.Process->RunChainMembers[0])->Layer->Location().Left, 100.0f);
    EXPECT_EQ(f.Process->RunChainMembers[0]->DisplayItemPositionY, 40.0f);
}

TEST(PresetBar, SavesListsAndOverwrites) {
    TBarFixture t;
    EXPECT_EQ(t.Bar.ComboBoxPresets->currentText(), "");
    EXPECT_EQ(t.Bar.ComboBoxPresets->lineEdit()->placeholderText(), "Select a preset...");
    t.Editor.Add(t.Editor.Task, 150, 20);

    t.Type("Beta");
    t.Bar.ButtonSaveClick();
    t.Type("alpha");
    t.Bar.ButtonSaveClick();
    t.Type("a/b:c?");
    t.Bar.ButtonSaveClick();
    EXPECT_EQ(t.Entries(), (QStringList{"a/b:c?", "alpha", "Beta"}));
    EXPECT_EQ(t.Files(), (QStringList{"Beta.tpcf", "a_b_c_.tpcf", "alpha.tpcf"}));
    EXPECT_EQ(t.Bar.Presets.size(), 3);
    EXPECT_EQ(t.Bar.Presets[0]->PresetName, "Beta"); // listing order
    EXPECT_EQ(t.Bar.ComboBoxPresets->currentText(), "a/b:c?");
    EXPECT_EQ(t.Bar.Presets[2]->Author, "Kelvane");

    // A listed name in other letter case asks first; Cancel, or a box closed
    // without an answer (the program is stopping), changes nothing.
    t.Type("BETA");
    for (const int unanswered : {int(mrCancel), int(mrNone)}) {
        TScriptedPrompter prompter({unanswered});
        t.Bar.ButtonSaveClick();
        EXPECT_EQ(prompter.Questions, QStringList{"Preset 'BETA' already exists. Overwrite?"});
    }
    EXPECT_EQ(t.Files(), (QStringList{"Beta.tpcf", "a_b_c_.tpcf", "alpha.tpcf"}));
    {
        TScriptedPrompter prompter({mrYes});
        t.Bar.ButtonSaveClick();
    }
    EXPECT_EQ(t.Entries(), (QStringList{"a/b:c?", "alpha", "BETA"}));
    EXPECT_EQ(t.Files(), (QStringList{"BETA.tpcf", "a_b_c_.tpcf", "alpha.tpcf"}));

    // Listing the folder again reads the stored names.
    t.Bar.LoadPresets();
    EXPECT_EQ(t.Entries(), (QStringList{"a/b:c?", "alpha", "BETA"}));
    EXPECT_EQ(t.Bar.ComboBoxPresets->currentIndex(), -1);
}

TEST(PresetBar, SavingTheChosenEntryKeepsItsHeader) {
    TBarFixture t;
    t.Type("Demo");
    t.Bar.ButtonSaveClick();
    TPresetInfo* demo = t.Bar.Presets[0];
    demo->DateTimeCreated = TDateTime(40000.5);
    demo->Description = "kept";
    int saves = 0;
    t.Bar.OnPresetSave = [&saves](TTrovekProcessEditorPresets*, TPresetInfo*) { return ++saves > 0; };
    t.Editor.Add(t.Editor.Results, 300, 20);
    TScriptedPrompter prompter;
    t.Bar.ButtonSaveClick(); // "Demo" is chosen: no question
    EXPECT_TRUE(prompter.Questions.isEmpty());
    EXPECT_EQ(saves, 1);
    TPresetInfo stored;
    ReadPresetInfo(demo->FileName, stored);
    EXPECT_EQ(stored.DateTimeCreated, TDateTime(40000.5));
    EXPECT_EQ(stored.Description, "kept");
}

TEST(PresetBar, ChoosingLoadsIntoTheEditor) {
    TBarFixture t;
    BuildDemoFlow(t.Editor);
    const QStringList flow = DescribeFlow(*t.Editor.Process);
    t.Type("Demo");
    t.Bar.ButtonSaveClick();
    t.Editor.Editor.Clear();

    EXPECT_FALSE(t.Bar.Select(1)); // index equal to the number of entries
    EXPECT_TRUE(t.Editor.Process->RunChainMembers.isEmpty());
    EXPECT_FALSE(t.Bar.Select("Missing"));
    EXPECT_TRUE(t.Bar.Select("demo"));
    EXPECT_EQ(DescribeFlow(*t.Editor.Process), flow);
    EXPECT_EQ(t.Bar.Presets[0]->PresetName, "Demo");
}

// However an entry is chosen, its flow is loaded, and Save then writes that
// flow back under its name; a typed name alone loads nothing and asks first.
TEST(PresetBar, EveryWayOfChoosingLoadsTheChosenPreset) {
    enum TWay { PopupClick, PopupKeys, KeyDown, Wheel, Typed };
    struct TCase {
        const char* Name;
        TWay Way;
        int Members; // of the flow afterwards: "A" has 1, "B" has 2
    };
    const TCase cases[] = {
        {"a click in the drop-down", PopupClick, 2}, {"Down and Enter in the drop-down", PopupKeys, 2},
        {"Down on the closed box", KeyDown, 2},      {"the wheel on the closed box", Wheel, 2},
        {"typing the name and Enter", Typed, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBarFixture t;
        t.Editor.Add(t.Editor.Task, 100, 40);
        t.Type("A");
        t.Bar.ButtonSaveClick();
        t.Editor.Add(t.Editor.Task, 200, 40);
        t.Type("B");
        t.Bar.ButtonSaveClick();
        ASSERT_TRUE(t.Bar.Select("A"));
        ASSERT_EQ(t.Editor.Process->RunChainMembers.size(), 1);

        QComboBox* box = t.Bar.ComboBoxPresets;
        t.Show();
        box->setFocus();
        switch (c.Way) {
        case PopupClick:
        case PopupKeys: {
            box->showPopup();
            QAbstractItemView* list = box->view();
            if (c.Way == PopupClick) {
                // The popup ignores the release of the click that opened it.
                QTest::qWait(QApplication::doubleClickInterval() + 50);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->visualRect(box->model()->index(1, 0)).center());
            } else {
                QTest::keyClick(list, Qt::Key_Down);
                QTest::keyClick(list, Qt::Key_Return);
            }
            break;
        }
        case KeyDown:
            QTest::keyClick(box, Qt::Key_Down);
            break;
        case Wheel:
            t.Wheel();
            break;
        case Typed:
            box->lineEdit()->selectAll();
            QTest::keyClicks(box->lineEdit(), QStringLiteral("B"));
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
            break;
        }
        QApplication::processEvents();
        EXPECT_EQ(box->currentText(), "B");
        EXPECT_EQ(t.Editor.Process->RunChainMembers.size(), c.Members);

        // Save never puts another preset's flow under the name shown.
        TScriptedPrompter prompter(std::deque<int>{mrCancel});
        t.Bar.ButtonSaveClick();
        EXPECT_EQ(prompter.Questions.size(), c.Way == Typed ? 1 : 0);
        for (const auto& [name, members] : {std::pair{"A", 1}, std::pair{"B", 2}}) {
            ASSERT_TRUE(t.Editor.Editor.LoadConfiguration(t.Folder + u'/' + name + ".tpcf", nullptr));
            EXPECT_EQ(t.Editor.Process->RunChainMembers.size(), members) << name;
        }
    }
}

TEST(PresetBar, ErrorsAndDeletes) {
    TBarFixture t;
    TRecordingErrorSink errors;
    t.Bar.ButtonSave->click(); // nothing typed: the placeholder is no name
    t.Type("Kept");
    t.Bar.ButtonSave->click();
    // A folder in the way of the file: the save fails, is reported and not listed.
    QDir(t.Folder).mkpath(QStringLiteral("Blocked.tpcf/inside"));
    t.Type("Blocked");
    t.Bar.ButtonSave->click();
    EXPECT_EQ(t.Entries(), QStringList{"Kept"});
    ASSERT_EQ(errors.Messages.size(), 2);
    EXPECT_EQ(errors.Messages[0], "Error: Please enter a preset name first or select an existing preset.");

    // Listing finds the folder as well, under an empty name; it cannot be deleted and stays.
    t.Bar.LoadPresets();
    EXPECT_EQ(t.Entries(), (QStringList{"", "Kept"}));
    t.PickByKeys(0); // the folder does not load
    errors.Messages.clear();
    t.Bar.ButtonDelete->click();
    EXPECT_EQ(t.Entries(), (QStringList{"", "Kept"}));
    EXPECT_EQ(errors.Messages.size(), 1);

    // Typed text without a chosen entry deletes nothing.
    t.Type("Kept");
    t.Bar.ButtonDeleteClick();
    EXPECT_EQ(t.Entries(), (QStringList{"", "Kept"}));
    t.PickByKeys(1);
    t.Bar.ButtonDeleteClick();
    EXPECT_EQ(t.Entries(), QStringList{""});
    EXPECT_FALSE(QFile::exists(t.Folder + "/Kept.tpcf"));
    EXPECT_EQ(t.Bar.ComboBoxPresets->currentText(), "");
    EXPECT_EQ(t.Bar.Presets.size(), 1);

    t.Bar.SetTrovekProcessEditor(nullptr);
    EXPECT_THROW(t.Bar.ComboBoxPresetsSelect(0), Exception);
    t.Type("x");
    try {
        t.Bar.ButtonSaveClick();
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Error: No TrovekProcessEditor assigned.");
    }
}

// "Presets:" stands on the canvas: it is drawn in the colour that reads on it.
TEST(PresetBar, TheLabelReadsOnTheCanvas) {
    for (const QColor canvas : {QColor(Qt::black), QColor(Qt::white), QColor(20, 30, 60)}) {
        SCOPED_TRACE(canvas.name().toStdString());
        TEditorFixture f;
        f.Editor.SetBackgroundColor(canvas);
        TTrovekProcessEditorPresets bar(&f.Editor);
        bar.SetTrovekProcessEditor(&f.Editor);
        const QColor text = bar.LabelPresets->palette().color(QPalette::WindowText);
        EXPECT_GE(std::abs(text.lightness() - canvas.lightness()), 128) << text.name().toStdString();
    }
}

TEST(EditorDemo, RendersADemoFlowToPng) {
    TTestHome home;
    TEditorFixture f;
    f.Editor.resize(560, 360);
    f.Editor.show();
    BuildDemoFlow(f);
    f.Press(f.Inside(f.Editor.ItemOf(f.Process->RunChainMembers[1])));
    f.Release(f.Inside(f.Editor.ItemOf(f.Process->RunChainMembers[1])));
    const QString target = qEnvironmentVariableIsSet("PELLATRIX_DEMO_PNG")
                               ? qEnvironmentVariable("PELLATRIX_DEMO_PNG")
                               : home.File(QStringLiteral("demo-flow.png"));
    ASSERT_TRUE(f.Editor.grab().save(target, "PNG"));
    EXPECT_GT(QFileInfo(target).size(), 0);
}

// Typing a name never loads a preset, also when it matches one and editing
// ends (Enter, Tab or a click on Save); saving under a name whose preset or
// file exists asks first, and No keeps the old file.
TEST(PresetBar, TypedNamesAskBeforeReplacingAndNeverLoad) {
    struct TCase {
        const char* Saved;   // the preset already there
        const char* Typed;   // typed over it, then Enter and Save
        int Answer;          // to the question, mrNone when none is expected
        QStringList Entries; // listed afterwards
        const char* Stored;  // the name in the preset file afterwards
        int StoredMembers;   // members of the flow in that file
    };
    const TCase cases[] = {
        {"Demo", "Demo", mrCancel, {"Demo"}, "Demo", 1},
        {"Demo", "demo", mrYes, {"demo"}, "demo", 2},
        {"a/b", "a:b", mrCancel, {"a/b"}, "a/b", 1},
        {"a/b", "a:b", mrYes, {"a:b"}, "a:b", 2},
        {"Demo", "Other", mrNone, {"Demo", "Other"}, "Other", 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        TBarFixture t;
        t.Editor.Add(t.Editor.Task, 100, 40);
        t.Type(QString::fromUtf8(c.Saved));
        t.Bar.ButtonSaveClick();
        // The flow grows after saving; typing the name must not bring the saved one back.
        t.Editor.Add(t.Editor.Task, 200, 40);
        QLineEdit* edit = t.Bar.ComboBoxPresets->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromUtf8(c.Typed));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(t.Editor.Process->RunChainMembers.size(), 2);
        {
            TScriptedPrompter prompter(c.Answer == mrNone ? std::deque<int>{} : std::deque<int>{c.Answer});
            t.Bar.ButtonSaveClick();
            EXPECT_EQ(prompter.Questions.size(), c.Answer == mrNone ? 0 : 1);
        }
        EXPECT_EQ(t.Editor.Process->RunChainMembers.size(), 2);
        EXPECT_EQ(t.Entries(), c.Entries);
        const QString file = t.Folder + u'/' + PresetNameToFileName(QString::fromUtf8(c.Typed)) + ".tpcf";
        TPresetInfo header;
        ASSERT_TRUE(ReadPresetInfo(file, header));
        EXPECT_EQ(header.PresetName, QString::fromUtf8(c.Stored));
        ASSERT_TRUE(t.Editor.Editor.LoadConfiguration(file, nullptr));
        EXPECT_EQ(t.Editor.Process->RunChainMembers.size(), c.StoredMembers);
    }
}

// Above 96 DPI the bar grows with its texts: Save and Delete stay inside it.
TEST(PresetBar, ScaledLayoutKeepsBothButtonsInside) {
    for (int dpi : {96, 120, 144, 192}) {
        SCOPED_TRACE(dpi);
        TBarFixture t;
        t.Bar.ScaleToDPI(dpi);
        t.Bar.resize(t.Bar.DesignedWidth(), t.Bar.height());
        EXPECT_GE(t.Bar.DesignedWidth(), MulDiv(540, dpi, 96));
        const QRect inside = t.Bar.rect();
        EXPECT_TRUE(inside.contains(t.Bar.ButtonSave->geometry())) << t.Bar.width();
        EXPECT_TRUE(inside.contains(t.Bar.ButtonDelete->geometry())) << t.Bar.width();
        EXPECT_GE(t.Bar.ButtonDelete->width(), t.Bar.ButtonDelete->sizeHint().width());
        EXPECT_LE(t.Bar.ButtonSave->geometry().right(), t.Bar.ButtonDelete->x());
        EXPECT_GE(t.Bar.ComboBoxPresets->width(), MulDiv(320, dpi, 96) - 1);
    }
}

// A bar lists the presets of its folder ("Presets/" from the working
// folder until it is given another) as soon as it is made.
TEST(PresetBar, ListsItsFolderWhenMade) {
    TTestHome home;
    TEditorFixture f;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir().mkpath(home.File(QStringLiteral("Presets"))));
    TPresetInfo info;
    info.PresetName = QStringLiteral("Found");
    ASSERT_TRUE(f.Editor.SaveConfiguration(home.File(QStringLiteral("Presets/Found.tpcf")), &info));
    ASSERT_TRUE(QDir::setCurrent(home.Path()));
    TTrovekProcessEditorPresets bar;
    QDir::setCurrent(previous);
    ASSERT_EQ(bar.ComboBoxPresets->count(), 1);
    EXPECT_EQ(bar.ComboBoxPresets->itemText(0), QStringLiteral("Found"));
    EXPECT_EQ(bar.ComboBoxPresets->currentText(), QString()); // the placeholder shows
}

// Delete removes the chosen preset only. A typed name is never a choice, also
// when it is exactly a listed name and the box, losing focus to the button,
// makes that entry its current one.
TEST(PresetBar, DeleteRemovesOnlyAChosenPreset) {
    enum TWay { Typed, TypedEnter, TypedTab, Picked, PickedThenTyped };
    struct TCase {
        const char* Name;
        TWay Way;
        bool Deleted;
    };
    const TCase cases[] = {
        {"typed, then a click on Delete", Typed, false},
        {"typed and Enter", TypedEnter, false},
        {"typed and Tab", TypedTab, false},
        {"chosen with the keys", Picked, true},
        {"chosen, then typed over with its own name", PickedThenTyped, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBarFixture t;
        for (const char* name : {"Kept", "Other"}) {
            t.Type(QString::fromLatin1(name));
            t.Bar.ButtonSaveClick();
        }
        t.Bar.LoadPresets();
        t.Show();
        if (c.Way == Picked || c.Way == PickedThenTyped) t.PickByKeys(0);
        if (c.Way != Picked) {
            QLineEdit* edit = t.Bar.ComboBoxPresets->lineEdit();
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("Kept"));
            if (c.Way == TypedEnter) QTest::keyClick(edit, Qt::Key_Return);
            if (c.Way == TypedTab) QTest::keyClick(edit, Qt::Key_Tab);
        }
        QTest::mouseClick(t.Bar.ButtonDelete, Qt::LeftButton);
        EXPECT_EQ(QFile::exists(t.Folder + "/Kept.tpcf"), !c.Deleted);
        EXPECT_EQ(t.Entries(), c.Deleted ? QStringList{"Other"} : (QStringList{"Kept", "Other"}));
        EXPECT_TRUE(QFile::exists(t.Folder + "/Other.tpcf"));
    }
}

// The wheel over the preset box chooses only while the box has focus: a
// notch on the way elsewhere never replaces the flow on screen.
TEST(PresetBar, TheWheelChoosesOnlyWhileTheBoxHasFocus) {
    for (const bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        TBarFixture t;
        t.Editor.Add(t.Editor.Task, 100, 40);
        t.Type("A");
        t.Bar.ButtonSaveClick();
        t.Editor.Add(t.Editor.Task, 200, 40);
        t.Editor.Add(t.Editor.Task, 300, 40);
        t.Type("B");
        t.Bar.ButtonSaveClick();
        ASSERT_TRUE(t.Bar.Select("A"));
        t.Editor.Add(t.Editor.Task, 200, 100); // never saved
        t.Show();
        if (focused)
            t.Bar.ComboBoxPresets->setFocus();
        else
            t.Bar.ButtonSave->setFocus();
        t.Wheel();
        QApplication::processEvents();
        EXPECT_EQ(t.Bar.ComboBoxPresets->currentText(), focused ? "B" : "A");
        EXPECT_EQ(t.Editor.Process->RunChainMembers.size(), focused ? 3 : 2);
    }
}

// A preset that failed to load is not what the editor shows: Save then asks
// before writing the flow on screen over it, however it was chosen.
TEST(PresetBar, APresetThatFailedToLoadIsNotSavedOverUnasked) {
    for (const bool wheel : {false, true}) {
        SCOPED_TRACE(wheel ? "the wheel" : "the keys");
        TBarFixture t;
        TRecordingErrorSink errors;
        t.Editor.Add(t.Editor.Task, 100, 40);
        for (const char* name : {"A", "B"}) {
            t.Type(QString::fromLatin1(name));
            t.Bar.ButtonSaveClick();
        }
        const QString damaged = t.Folder + "/B.tpcf";
        QFile file(damaged);
        const qint64 size = file.size() - 8;
        ASSERT_TRUE(file.resize(size));
        t.Bar.LoadPresets();
        ASSERT_TRUE(t.Bar.Select("A"));
        t.Show();
        QComboBox* box = t.Bar.ComboBoxPresets;
        box->setFocus();
        if (wheel)
            t.Wheel();
        else
            QTest::keyClick(box, Qt::Key_Down);
        ASSERT_EQ(box->currentText(), "B");
        EXPECT_EQ(errors.Messages.size(), 1);

        TScriptedPrompter prompter({mrCancel});
        t.Bar.ButtonSaveClick();
        EXPECT_EQ(prompter.Questions, QStringList{"Preset 'B' already exists. Overwrite?"});
        EXPECT_EQ(QFileInfo(damaged).size(), size);
    }
}
