// The main window: the checks before a run and their questions, the run's
// progress and end, the panel and preview of a selection, the input list
// buttons, and what the window keeps for the next start.

#include "../RunReadWatch.h"
#include "FailingDisk.h"
#include "TestScreens.h"
#include "TestSupport.h"
#include "app/ActivityIndicator.h"
#include "app/BesideWindow.h"
#include "app/MainForm.h"
#include "app/MainSettings.h"
#include "app/MyTrovekData.h"
#include "app/OptionPanels.h"
#include "app/PreviewMaker.h"
#include "app/ReadAhead.h"
#include "app/ShippedPresets.h"
#include "app/StepParameters.h"
#include "app/common/DPIFunctions.h"
#include "app/common/TerminationSignals.h"
#include "framework/TrovekProcessEditor.h"
#include "framework/TrovekProcessEditorItems.h"
#include "framework/TrovekProcessEditorPresets.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/DecodeMemory.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/IconLoad.h"
#include "imaging/PictureDecoder.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"
#include "platform/FileNames.h"
#include "platform/MathUtils.h"

#include "picturelist/ZarnelHelper.h"
#include "picturelist/ZarnelPictures.h"
#include "platform/LayerCanvas.h"
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>

namespace {

const QString EmptyList = QStringLiteral("Input picture file list is empty. Please add pictures first!");
const QString EmptyFlow = QStringLiteral("Process run chain is empty. Please add tasks first!");
const QString NoFollower = QStringLiteral(
    "Input file processor has no next task assigned. Please add and connect tasks to it first!");
const QString NoSave = QStringLiteral("No output file saving task assigned. Run the process anyway?");
const QString NoLoader = QStringLiteral("No picture loader task assigned. Run the process anyway?");

// A small PNG picture written through our codec.
QString WritePicture(const QString& fileName, int width = 4, int height = 2) {
    TBitmap32 picture;
    picture.SetSize(width, height);
    picture.Clear(0xFF336699u);
    return SaveBitmapHandleWithFreeImage(picture, fileName, SaveFormatPNG, 0, false) ? fileName : QString();
}

// A 4 x 2 PNG picture, red on the left half, blue on the right.
QString WriteRedBluePicture(const QString& fileName) {
    TBitmap32 picture;
    picture.SetSize(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            picture.SetPixel(x, y, x < 2 ? 0xFFFF0000u : 0xFF0000FFu);
    return SaveBitmapHandleWithFreeImage(picture, fileName, SaveFormatPNG, 0, false) ? fileName : QString();
}

struct TFormFixture : ::testing::Test {
    TTestHome Home;
    TRecordingErrorSink Errors;
    // The picture list needs the codec library.
    TFreeImageLibraryReference Codec;
    std::unique_ptr<TForm1> Form = std::make_unique<TForm1>();
    int Runs = 0; // start-node runs (real runs and previews)

    TFormFixture() {
        // A delete for good is told as it went, however slow the machine.
        Form->ZarnelPictures1->DeleteWaitMilliseconds = -1;
        TTrovekTaskRootFunctionWorker worker = Form->M.TrovekProcess1->OnTaskFunction;
        Form->M.TrovekProcess1->OnTaskFunction = [this, worker](TTrovekProcess* s, QObject* in,
                                                                QObject*& out) {
            ++Runs;
            return worker(s, in, out);
        };
    }
    // A flow member of the prototype's kind, placed by the editor.
    TTrovekBase* Add(TTrovekTaskBase* prototype) {
        return Form->TrovekProcessEditor1->AddTask(prototype)->TrovekItem;
    }
    void Link(TTrovekBase* from, TTrovekBase* to) { from->AddNextTask(static_cast<TTrovekTaskBase*>(to)); }
    // The flow Loader, Flip, "Save picture", with Flip selected in the editor.
    TTrovekBase* SelectFlipOfAFlow() {
        TTrovekBase* loader = Add(Form->M.TrovekTask5);
        TTrovekBase* flip = Add(Form->M.TrovekTask4);
        Link(Form->M.TrovekProcess1, loader);
        Link(loader, flip);
        Link(flip, Add(Form->M.TrovekResults1));
        Form->TrovekProcessEditor1->SelectedItem = Form->TrovekProcessEditor1->ItemOf(flip);
        Form->TrovekProcessEditor1SelectItem(Form->TrovekProcessEditor1, flip, true);
        return flip;
    }
    QStringList AddPictures(int count) {
        QStringList names;
        for (int i = 0; i < count; ++i) {
            names.append(WritePicture(Home.File(QStringLiteral("p%1.png").arg(i))));
            EXPECT_TRUE(Form->AddInputFile(names.last()));
        }
        return names;
    }
    // A new window, as at the next start with the last input list naming names.
    void StartWithStoredList(const QStringList& names) {
        const QString listFile = Form->FileNameInputFileList;
        Form.reset();
        QByteArray stored;
        for (const QString& name : names)
            stored += EncodeFileName(name) + "\r\n";
        ASSERT_TRUE(WriteWholeFile(listFile, stored));
        Form = std::make_unique<TForm1>();
    }
    // Runs the event loop until done(), or two generous minutes have passed.
    static bool AwaitCondition(const std::function<bool()>& done) { return QTest::qWaitFor(done, 120000); }
    // Lets the timer add what waits: a slice holds the window only so long.
    // Lets the preview being made come.
    bool AwaitPreview() {
        return AwaitCondition([this] { return !Form->PreviewMaker->Busy(); });
    }
    bool AwaitAllAdded() {
        return AwaitCondition([this] { return Form->ZarnelPictures1->PendingFileCount() == 0; });
    }
    // Selects the entries at the indices, in the list's own way.
    void SelectEntries(std::initializer_list<int> indices) {
        Form->ZarnelPictures1->ParseInQueueAll(); // entries still queued are listed first
        for (int index : indices)
            Form->ZarnelPictures1->Items[size_t(index)]->SetSelected(true);
    }
};

} // namespace

TEST_F(TFormFixture, RunChecksStopWithTheirMessageInOrder) {
    {
        TScriptedPrompter prompter({mrCancel});
        Form->Button1Click();
        EXPECT_EQ(prompter.Questions, QStringList{EmptyList});
    }
    AddPictures(2);
    {
        TScriptedPrompter prompter({mrCancel});
        Form->Button1Click();
        EXPECT_EQ(prompter.Questions, QStringList{EmptyFlow});
    }
    TTrovekBase* loader = Add(Form->M.TrovekTask5);
    {
        TScriptedPrompter prompter({mrCancel});
        Form->Button1Click();
        EXPECT_EQ(prompter.Questions, QStringList{NoFollower});
    }
    Link(Form->M.TrovekProcess1, loader);
    // Cancel at the first confirmation, or a box closed there without an
    // answer, runs nothing.
    for (const int unanswered : {int(mrCancel), int(mrNone)}) {
        TScriptedPrompter prompter({unanswered});
        Form->Button1Click();
        EXPECT_EQ(prompter.Questions, QStringList{NoSave});
    }
    EXPECT_EQ(Runs, 0);
    EXPECT_TRUE(Errors.Messages.isEmpty());
}

// Every click on "Run the process" starts from nothing: a refused run shows
// no progress, end or report of an earlier one.
TEST_F(TFormFixture, ARefusedRunShowsNoProgressOfTheLastOne) {
    AddPictures(2);
    Link(Form->M.TrovekProcess1, Add(Form->M.TrovekTask5));
    const std::pair<const char*, std::function<void()>> refusals[] = {
        {"no save step, Cancel", [] {}},
        {"empty list", [this] { Form->Button5Click(); }},
    };
    for (const auto& [name, refuse] : refusals) {
        SCOPED_TRACE(name);
        if (Form->InputFileNames().isEmpty()) AddPictures(2);
        {
            TScriptedPrompter prompter({mrYes});
            Form->Button1Click();
        }
        ASSERT_EQ(Form->LabelProgressValue->text(), QStringLiteral("Completed."));
        ASSERT_EQ(Form->ProgressBar1->value(), 2);
        // Without a save step every picture is skipped, so "Details..." shows.
        ASSERT_EQ(Form->LabelRunSummary->text(), QStringLiteral("0 saved, 2 skipped."));
        ASSERT_FALSE(Form->ButtonRunDetails->isHidden());
        refuse();
        TScriptedPrompter prompter({mrCancel});
        Form->Button1Click();
        EXPECT_EQ(Form->LabelProgressValue->text(), QStringLiteral("0 %"));
        EXPECT_EQ(Form->ProgressBar1->value(), 0);
        EXPECT_GE(Form->ProgressBar1->maximum(), 1);
        EXPECT_TRUE(Form->LabelRunSummary->text().isEmpty()) << Form->LabelRunSummary->text().toStdString();
        EXPECT_TRUE(Form->ButtonRunDetails->isHidden());
    }
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// The output preview shows nothing that came out of a flow no longer there,
// nor a picture no longer listed.
TEST_F(TFormFixture, ThePreviewIsClearedWhenTheFlowOrTheListGoes) {
    const QString preset = Home.File(QStringLiteral("one.tpcf"));
    Add(Form->M.TrovekTask1);
    ASSERT_TRUE(Form->TrovekProcessEditor1->SaveConfiguration(preset, nullptr));
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a preset loaded", [&] { Form->TrovekProcessEditor1->LoadConfiguration(preset, nullptr); }},
        {"the flow's Clear all", [this] { Form->TrovekProcessEditor1->Clear(); }},
        {"the list's Clear all", [this] { Form->Button5Click(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        Form->ImageOutputPreview->SetPicture(QImage(2, 2, QImage::Format_ARGB32));
        change();
        EXPECT_TRUE(Form->ImageOutputPreview->Picture().isNull());
    }
}

// A picture that leaves the list takes its preview along, whichever way it
// leaves; the entries that stay keep theirs.
TEST_F(TFormFixture, RemovingThePreviewedPictureClearsThePreview) {
    SelectFlipOfAFlow();
    const std::pair<const char*, std::function<void()>> removals[] = {
        {"Remove", [this] { Form->Button4Click(); }},
        {"Delete file",
         [this] {
             TScriptedPrompter prompter({mrYes});
             Form->Button3Click();
         }},
    };
    // The file-name preview names the picture too.
    Form->OptionPanels->EditFileNameTemplate->setText(QStringLiteral("{o}"));
    const auto fileNamePreview = [this] {
        return Form->OptionPanels->LabelFilenameTemplatePreviewValue->text();
    };
    for (const auto& [name, remove] : removals) {
        SCOPED_TRACE(name);
        Form->Button5Click();
        const QStringList pictures = AddPictures(3);
        SelectEntries({1});
        ASSERT_TRUE(AwaitPreview());
        ASSERT_TRUE(Form->Preview.PreviewData);
        ASSERT_EQ(Form->Preview.PreviewData->InputFileName, pictures[1]);
        ASSERT_FALSE(Form->ImageOutputPreview->Picture().isNull());
        ASSERT_TRUE(fileNamePreview().startsWith(QStringLiteral("p1."))) << fileNamePreview().toStdString();
        remove();
        Form->ZarnelPictures1->UpdateDisplay(true);
        QApplication::processEvents();
        EXPECT_EQ(Form->InputFileNames(), QStringList({pictures[0], pictures[2]}));
        EXPECT_TRUE(Form->ImageOutputPreview->Picture().isNull());
        EXPECT_FALSE(Form->Preview.PreviewData);
        EXPECT_FALSE(fileNamePreview().startsWith(QStringLiteral("p1."))) << fileNamePreview().toStdString();
        // The next one chosen is previewed again.
        for (const auto& item : Form->ZarnelPictures1->Items)
            if (TZarnelFilesystem::FileDataOf(item.get())->FileName == pictures[2]) item->SetSelected(true);
        ASSERT_TRUE(AwaitPreview());
        ASSERT_TRUE(Form->Preview.PreviewData);
        EXPECT_EQ(Form->Preview.PreviewData->InputFileName, pictures[2]);
        EXPECT_FALSE(Form->ImageOutputPreview->Picture().isNull());
    }
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

TEST_F(TFormFixture, ARunWithoutLoaderAsksTwiceAndEndsCompleted) {
    AddPictures(8);
    TTrovekBase* resize = Add(Form->M.TrovekTask1);
    Link(Form->M.TrovekProcess1, resize);
    {
        TScriptedPrompter prompter({mrYes, mrCancel});
        Form->Button1Click();
        EXPECT_EQ(prompter.Questions, QStringList({NoSave, NoLoader}));
        EXPECT_EQ(Runs, 0);
    }
    TTrovekBase* save = Add(Form->M.TrovekResults1);
    Link(resize, save);
    TTrovekBase* loader = Add(Form->M.TrovekTask5);
    Form->M.TrovekProcess1->RemoveNextTask(static_cast<TTrovekTaskBase*>(resize));
    Link(Form->M.TrovekProcess1, loader);
    Link(loader, resize);
    TScriptedPrompter prompter;
    Form->Button1Click();
    EXPECT_TRUE(prompter.Questions.isEmpty());
    EXPECT_EQ(Runs, 1);
    EXPECT_EQ(Form->LabelProgressValue->text(), QStringLiteral("Completed."));
    EXPECT_EQ(Form->ProgressBar1->maximum(), 8);
    EXPECT_EQ(Form->ProgressBar1->value(), 8);
    EXPECT_EQ(Form->LabelRunSummary->text(), QStringLiteral("8 saved, 0 skipped."));
    EXPECT_TRUE(Form->isEnabled());
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

TEST_F(TFormFixture, AnErrorDuringARunIsShownAfterTheWindowIsRestored) {
    AddPictures(2);
    TTrovekBase* loader = Add(Form->M.TrovekTask5);
    TTrovekBase* save = Add(Form->M.TrovekResults1);
    Link(Form->M.TrovekProcess1, loader);
    Link(loader, save);
    // A kernel index outside the list (as a damaged preset may hold) raises.
    ParametersOf<TMyTrovekParametersLoader>(loader)->ResamplerIndex = 99;
    bool enabledWhenShown = false;
    SetErrorSink([&](const QString& message) {
        Errors.Messages.append(message);
        enabledWhenShown = Form->isEnabled();
    });
    Form->Button1->click();
    ASSERT_EQ(Errors.Messages.size(), 1);
    EXPECT_TRUE(enabledWhenShown);
    EXPECT_TRUE(Form->isEnabled());
    EXPECT_EQ(Form->LabelProgressValue->text(), QStringLiteral("Completed."));
    EXPECT_FALSE(Form->ActivityIndicator1->Animate()); // the indicator stopped
    SetErrorSink([this](const QString& message) { Errors.Messages.append(message); });
}

namespace {

// True when every pixel of the image is the same.
bool Uniform(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (argb.pixel(x, y) != argb.pixel(0, 0)) return false;
    return true;
}

} // namespace

// The activity indicator draws a wheel that turns while a run goes on, and
// nothing (no empty box) at rest.
TEST_F(TFormFixture, TheActivityIndicatorTurnsDuringARunOnly) {
    AddPictures(1);
    Form->show();
    QWidget* indicator = Form->ActivityIndicator1;
    ASSERT_GT(indicator->width(), 4);
    EXPECT_TRUE(Uniform(indicator->grab().toImage()));
    // Looked at while the run's picture is being loaded.
    QImage first, turned;
    TTrovekTaskFunctionWorker load = Form->M.TrovekTask5->OnTaskFunction;
    Form->M.TrovekTask5->OnTaskFunction = [&](TTrovekTask* sender, QObject* input, QObject*& output) {
        first = indicator->grab().toImage();
        AwaitCondition([&] {
            turned = indicator->grab().toImage();
            return turned != first;
        });
        return load(sender, input, output);
    };
    TTrovekBase* loader = Add(Form->M.TrovekTask5);
    Form->M.TrovekTask5->OnTaskFunction = load;
    Link(Form->M.TrovekProcess1, loader);
    Link(loader, Add(Form->M.TrovekResults1));
    Form->Button1Click();
    ASSERT_FALSE(first.isNull());
    EXPECT_FALSE(Uniform(first));
    EXPECT_NE(turned, first);
    EXPECT_TRUE(Uniform(indicator->grab().toImage()));
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

TEST(MainFormProgress, PercentagesRoundHalvesToEven) {
    QStringList texts;
    for (int current = 1; current <= 8; ++current)
        texts.append(TForm1::ProgressText(8, current));
    EXPECT_EQ(texts, QStringList({"12 %", "25 %", "38 %", "50 %", "62 %", "75 %", "88 %", "100 %"}));
    EXPECT_EQ(TForm1::ProgressText(0, 0), QStringLiteral("0 %"));
}

TEST_F(TFormFixture, SelectionShowsTheKindsPanelAndPreviewsOnlyFlowMembers) {
    TTrovekBase* resize = Add(Form->M.TrovekTask1);
    TTrovekBase* bitDepth = Add(Form->M.TrovekCase3);
    Link(Form->M.TrovekProcess1, resize);
    Form->TrovekProcessEditor1SelectItem(Form->TrovekProcessEditor1, resize, true);
    EXPECT_EQ(Form->OptionPanels->currentWidget(), Form->OptionPanels->PanelResize);
    Form->TrovekProcessEditor1SelectItem(Form->TrovekProcessEditor1, bitDepth, true);
    EXPECT_EQ(Form->OptionPanels->currentWidget(), Form->OptionPanels->PanelSelect);
    EXPECT_FALSE(Form->PreviewMaker->Busy()); // no picture selected: nothing to preview

    AddPictures(1);
    SelectEntries({0});
    ASSERT_TRUE(AwaitPreview());
    Form->TrovekProcessEditor1->SelectedItem = Form->TrovekProcessEditor1->StartDisplayItem;
    Form->TrovekProcessEditor1SelectItem(Form->TrovekProcessEditor1, Form->M.TrovekProcess1, true);
    EXPECT_FALSE(Form->PreviewMaker->Busy());
    EXPECT_EQ(Form->OptionPanels->currentWidget(), Form->OptionPanels->PanelSelect);
    Form->TrovekProcessEditor1->SelectedItem = Form->TrovekProcessEditor1->ItemOf(resize);
    Form->TrovekProcessEditor1SelectItem(Form->TrovekProcessEditor1, resize, true);
    EXPECT_TRUE(Form->PreviewMaker->Busy());
    ASSERT_TRUE(AwaitPreview());
    // Moving a control of the shown member previews again.
    Form->OptionPanels->CheckBoxKeepAspect->toggle();
    EXPECT_TRUE(Form->PreviewMaker->Busy());
    ASSERT_TRUE(AwaitPreview());
    // The previews ran the flow's copies, not the flow: no run started.
    EXPECT_EQ(Runs, 0);
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

TEST_F(TFormFixture, DeleteFileNamesTheCountAndMovesOnlyOnYesToTheTrash) {
    const QStringList names = AddPictures(4);
    SelectEntries({0, 2, 3});
    // Cancel, or a box closed without an answer (the program is stopping).
    for (const int unanswered : {int(mrCancel), int(mrNone)}) {
        TScriptedPrompter prompter({unanswered});
        Form->Button3Click();
        EXPECT_EQ(prompter.Questions,
                  QStringList{"Are you sure you want to delete 3 input file(s) from your storage drive?"});
        EXPECT_EQ(Form->InputFileNames(), names);
        for (const QString& n : names)
            EXPECT_TRUE(QFile::exists(n));
    }
    TScriptedPrompter prompter({mrYes});
    Form->Button3Click();
    EXPECT_EQ(Form->InputFileNames(), QStringList{names[1]});
    EXPECT_FALSE(QFile::exists(names[0]));
    EXPECT_TRUE(QFile::exists(names[1]));
    // In the trash of the (temporary) data folder, to be restored from there.
    const QString trash = Home.File(QStringLiteral(".local/share/Trash/files/"));
    for (int i : {0, 2, 3})
        EXPECT_TRUE(QFile::exists(trash + QFileInfo(names[i]).fileName())) << i;
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// "Delete file", "Delete all" and the list's "Move to Trash" are one
// delete: what cannot go to the trash is asked about in the same words and
// deleted for good only on Yes; entries of files that stay stay listed.
TEST_F(TFormFixture, FilesThatCannotGoToTheTrashAreAskedAboutAlike) {
    struct TCase {
        const char* Way;
        int Answer; // to "Delete them permanently?"
    };
    const TCase cases[] = {{"Delete file", mrNo}, {"Delete file", mrYes},  {"Delete all", mrNo},
                           {"Delete all", mrYes}, {"Move to Trash", mrNo}, {"Move to Trash", mrYes}};
    // No trash can be made where the data folder should be.
    const QString blocker = Home.File(QStringLiteral("blocker"));
    ASSERT_TRUE(WriteWholeFile(blocker, "x"));
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + QStringLiteral("/share")));
    QStringList questions;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Way) + (c.Answer == mrYes ? " Yes" : " No"));
        Form->Button5Click();
        const QStringList names = AddPictures(3);
        QFile::remove(names[2]); // already gone: its entry goes
        const QString way = QString::fromLatin1(c.Way);
        if (way == QLatin1String("Delete all")) {
            TScriptedPrompter prompter({mrYes, c.Answer});
            Form->Button6Click();
            ASSERT_EQ(prompter.Questions.size(), 2);
            questions.append(prompter.Questions[1]);
        } else {
            SelectEntries({0, 1, 2});
            TScriptedPrompter prompter(way == QLatin1String("Delete file") ? std::deque<int>{mrYes, c.Answer}
                                                                           : std::deque<int>{c.Answer});
            if (way == QLatin1String("Delete file")) {
                Form->Button3Click();
            } else {
                std::unique_ptr<QMenu> menu(Form->ZarnelPictures1->CreateContextMenu(names, nullptr));
                auto* trash = menu->findChild<QAction*>(QStringLiteral("trash"));
                ASSERT_NE(trash, nullptr);
                trash->trigger();
            }
            ASSERT_FALSE(prompter.Questions.isEmpty());
            questions.append(prompter.Questions.last());
        }
        EXPECT_TRUE(questions.last().contains(QFileInfo(names[0]).fileName()))
            << questions.last().toStdString();
        EXPECT_TRUE(questions.last().contains(QFileInfo(names[1]).fileName()))
            << questions.last().toStdString();
        const bool deleted = c.Answer == mrYes;
        EXPECT_EQ(Form->InputFileNames(), deleted ? QStringList() : names.mid(0, 2));
        EXPECT_NE(QFile::exists(names[0]), deleted);
        EXPECT_NE(QFile::exists(names[1]), deleted);
        EXPECT_FALSE(Form->ZarnelPictures1->DeleteDeletesFile);
    }
    qputenv("XDG_DATA_HOME", dataHome);
    for (const QString& question : questions)
        EXPECT_EQ(question, questions.first());
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// "Open" in the list's menu, a double click and Enter open the picture with
// the desktop's program for it.
TEST_F(TFormFixture, OpenInTheListsMenuOpensThePicture) {
    const QStringList names = AddPictures(2);
    QStringList opened;
    Form->OpenInputFile = [&](const QString& fileName) {
        opened.append(fileName);
        return true;
    };
    Form->ZarnelPictures1->ParseInQueueAll(); // entries still queued are listed first
    std::unique_ptr<QMenu> menu(Form->ZarnelPictures1->CreateContextMenu({names[1]}, nullptr));
    auto* open = menu->findChild<QAction*>(QStringLiteral("open"));
    ASSERT_NE(open, nullptr);
    open->trigger();
    EXPECT_EQ(opened, QStringList{names[1]});
    // A desktop without a program for it: said so.
    Form->OpenInputFile = [](const QString&) { return false; };
    open->trigger();
    ASSERT_EQ(Errors.Messages.size(), 1);
    EXPECT_TRUE(Errors.Messages[0].contains(QStringLiteral("p1.png"))) << Errors.Messages[0].toStdString();
}

TEST_F(TFormFixture, MoveUpAndDownKeepTheSelectedEntriesTogether) {
    const QStringList n = AddPictures(4);
    SelectEntries({1, 2});
    Form->Button7Click();
    EXPECT_EQ(Form->InputFileNames(), QStringList({n[1], n[2], n[0], n[3]}));
    Form->Button7Click(); // already at the top
    EXPECT_EQ(Form->InputFileNames(), QStringList({n[1], n[2], n[0], n[3]}));
    Form->Button8Click();
    Form->Button8Click();
    EXPECT_EQ(Form->InputFileNames(), QStringList({n[0], n[3], n[1], n[2]}));
    Form->Button4Click();
    EXPECT_EQ(Form->InputFileNames(), QStringList({n[0], n[3]}));
    for (const QString& name : n)
        EXPECT_TRUE(QFile::exists(name)); // Remove leaves the files alone
}

// The next start gets the list back: an entry whose file is gone since, or
// is a folder now, is left out without a word, and not written again.
TEST_F(TFormFixture, TheNextStartGetsTheListAndTheProcessBack) {
    const QString kept = WritePicture(Home.File(QStringLiteral("kept.png")));
    const QString gone = WritePicture(Home.File(QStringLiteral("gone.png")));
    const QString folder = WritePicture(Home.File(QStringLiteral("folder.png")));
    Form->AddInputFile(gone);
    Form->AddInputFile(folder);
    Form->AddInputFile(kept);
    TTrovekBase* loader = Add(Form->M.TrovekTask5);
    Link(Form->M.TrovekProcess1, loader);
    ParametersOf<TMyTrovekParametersLoader>(loader)->ResamplerIndex = 9;
    const QString lastConfiguration = Form->FileNameLastConfiguration;
    const QString inputList = Form->FileNameInputFileList;
    Form.reset();
    EXPECT_TRUE(QFile::exists(lastConfiguration));
    EXPECT_TRUE(QFile::exists(inputList));
    QFile::remove(gone);
    QFile::remove(folder);
    ASSERT_TRUE(QDir().mkdir(folder));

    Form = std::make_unique<TForm1>();
    Form->FormActivate();
    Form->FormActivate(); // only the first activation loads the list
    ASSERT_TRUE(AwaitAllAdded());
    EXPECT_EQ(Form->InputFileNames(), QStringList{kept});
    ASSERT_EQ(Form->M.TrovekProcess1->RunChainMembers.size(), 1);
    TTrovekBase* restored = Form->M.TrovekProcess1->RunChainMembers.first();
    EXPECT_EQ(ParametersOf<TMyTrovekParametersLoader>(restored)->ResamplerIndex, 9);

    // An empty flow and an empty list leave no files behind.
    Form->Button5Click();
    Form->TrovekProcessEditor1->Clear();
    Form.reset();
    EXPECT_FALSE(QFile::exists(lastConfiguration));
    EXPECT_FALSE(QFile::exists(inputList));
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// A window that was never activated (a display without a window manager, a
// desktop that keeps new windows from taking the focus) has not read the
// last input list: a close or a stop (SIGTERM, the end of the session)
// leaves the stored file as it is, byte for byte.
TEST(MainFormInputList, AWindowNeverActivatedLeavesTheStoredListAsItIs) {
    // In a process of its own: a stop ends every event loop for good.
    if (!RunTestWithScreens(R"([{"name":"A","width":1366,"height":768,"logicalDpi":96}])")) return;
    TTestHome home;
    TRecordingErrorSink errors;
    TFreeImageLibraryReference codec;
    const QString listFile = SettingsFolderPath() + QString::fromLatin1(InputFileListName);
    // As an earlier start wrote it, with an entry whose file is gone since.
    const QByteArray stored = EncodeFileName(WritePicture(home.File(QStringLiteral("a.png")))) + "\r\n" +
                              EncodeFileName(home.File(QStringLiteral("gone.png"))) + "\r\n" +
                              EncodeFileName(WritePicture(home.File(QStringLiteral("b.png")))) + "\r\n";
    struct TCase {
        const char* Name;
        std::function<void(TForm1&)> End;
    };
    const TCase cases[] = {
        {"closed",
         [](TForm1& form) {
             QCloseEvent close;
             QApplication::sendEvent(&form, &close);
             EXPECT_TRUE(close.isAccepted());
         }},
        // Last: the stop ends the event loops of this process.
        {"stopped", [](TForm1& form) { form.StopProgram(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteWholeFile(listFile, stored));
        auto form = std::make_unique<TForm1>();
        ASSERT_EQ(form->FileNameInputFileList, listFile);
        c.End(*form);
        form.reset();
        EXPECT_EQ(ReadWholeFile(listFile), stored);
    }
    EXPECT_TRUE(errors.Messages.isEmpty()) << errors.Messages.join(u'\n').toStdString();
}

// A last configuration that is there but cannot be read as a preset, or
// whose flow cannot be loaded: named once, and the end neither deletes nor
// replaces it (an empty flow would delete it, another flow write over it).
TEST(MainFormStoredFiles, ALastConfigurationThatCannotBeLoadedIsNamedAndLeftAlone) {
    TTestHome home;
    TRecordingErrorSink errors;
    TFreeImageLibraryReference codec;
    const QString shipped = home.File(QStringLiteral("shipped"));
    ASSERT_TRUE(QDir().mkpath(shipped));
    WriteShippedPresets(shipped);
    SetShippedPresetFolderPath(shipped);
    const auto restore = qScopeGuard([] { SetShippedPresetFolderPath(QString()); });
    const QString stored = PresetFolderPath() + QString::fromLatin1(LastConfigurationFileName);
    // The last configuration as the window writes it: Demo's flow.
    std::make_unique<TForm1>().reset();
    const QByteArray whole = ReadWholeFile(stored);
    ASSERT_GT(whole.size(), 64);
    const struct {
        const char* Name;
        QByteArray Bytes;
        const char* Said;
    } cases[] = {
        {"not a preset", "Not a preset at all", "is not a preset file"},
        {"empty", "", "is not a preset file"},
        {"cut to its first half", whole.left(whole.size() / 2),
         "cannot be loaded (the preset file is damaged)"},
        // Past its padding, into the last frame.
        {"cut in its last frame", whole.chopped(16), "cannot be loaded (the preset file is damaged)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteWholeFile(stored, c.Bytes));
        errors.Messages.clear();
        {
            TForm1 form;
            QCoreApplication::processEvents();
            ASSERT_EQ(errors.Messages.size(), 1) << errors.Messages.join(u'\n').toStdString();
            EXPECT_TRUE(errors.Messages[0].startsWith(
                QStringLiteral("The last configuration \"%1\" %2").arg(stored, QLatin1String(c.Said))))
                << errors.Messages[0].toStdString();
            EXPECT_TRUE(errors.Messages[0].contains(QStringLiteral("it is left as it is")))
                << errors.Messages[0].toStdString();
        }
        EXPECT_EQ(errors.Messages.size(), 1) << errors.Messages.join(u'\n').toStdString();
        EXPECT_EQ(ReadWholeFile(stored), c.Bytes);
    }
}

// A file the window keeps between runs (the last input list, the settings
// file, the last configuration) with something else under its name, a named
// pipe, a socket, a device or a folder, or a file this user may not read:
// the window comes up without waiting on it, names it once, and leaves it as
// it is, while a drop before the first activation and the other stored file
// go on as always.
TEST(MainFormStoredFiles, WhatIsNoRegularFileIsNamedAndLeftAlone) {
    TTestHome home;
    TRecordingErrorSink errors;
    TFreeImageLibraryReference codec;
    const QString picture = WritePicture(home.File(QStringLiteral("a.png")));
    const std::pair<const char*, QString> storedFiles[] = {
        {"input list", SettingsFolderPath() + QString::fromLatin1(InputFileListName)},
        {"settings file", GetSettingsFileName()},
        {"last configuration", PresetFolderPath() + QString::fromLatin1(LastConfigurationFileName)},
    };
    ASSERT_TRUE(QDir().mkpath(PresetFolderPath()));
    const auto remove = [](const QString& name) {
        const QByteArray path = EncodeFileName(name);
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0) S_ISDIR(st.st_mode) ? ::rmdir(path) : ::unlink(path);
    };
    struct TCase {
        std::string Name;
        std::function<bool(const QString&)> Make;
        QStringList Pipes;
        QString Said;
    };
    for (const auto& [storedName, stored] : storedFiles) {
        std::vector<TCase> cases;
        for (const TIrregularEntryKind& kind : IrregularEntryKinds)
            cases.push_back({kind.Name, [kind](const QString& f) { return MakeIrregularEntry(kind.Kind, f); },
                             NamedPipesOf(kind.Kind, stored), QStringLiteral("is not a regular file")});
        // Root reads any file: here the window opens files as another user would.
        cases.push_back({"regular file of mode 000, as a non-root user",
                         [](const QString& f) {
                             return WriteWholeFile(f, "Kept as it is") && QFile::setPermissions(f, {});
                         },
                         {},
                         QStringLiteral("cannot be read (Permission denied)")});
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(storedName) + ", " + c.Name);
            // What the last case kept stays out of this one.
            for (const auto& kept : storedFiles)
                remove(kept.second);
            if (!c.Make(stored)) continue;
            struct stat before {};
            ASSERT_EQ(::lstat(EncodeFileName(stored).constData(), &before), 0);
            const QByteArray bytes = S_ISREG(before.st_mode) ? ReadWholeFile(stored) : QByteArray();
            const TPipeWatchdog watchdog(c.Pipes);
            errors.Messages.clear();
            {
                const TPermissionsHold asAUser;
                ASSERT_TRUE(asAUser.Holding());
                TForm1 form;
                form.AddInputPaths({picture});
                form.FormActivate();
                QCoreApplication::processEvents();
                EXPECT_EQ(form.InputFileNames(), QStringList{picture});
                ASSERT_EQ(errors.Messages.size(), 1) << errors.Messages.join(u'\n').toStdString();
                EXPECT_TRUE(errors.Messages[0].contains(QStringLiteral("\"%1\" %2").arg(stored, c.Said)))
                    << errors.Messages[0].toStdString();
            }
            EXPECT_EQ(errors.Messages.size(), 1) << errors.Messages.join(u'\n').toStdString();
            EXPECT_FALSE(watchdog.ReaderFound());
            struct stat after {};
            ASSERT_EQ(::lstat(EncodeFileName(stored).constData(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            if (S_ISREG(before.st_mode)) {
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(ReadWholeFile(stored), bytes);
            }
            remove(stored);
            for (const QString& pipe : c.Pipes)
                remove(pipe);
        }
    }
}

// A drop onto a window that is not active yet adds after the stored list,
// which is read first; the first activation adds nothing again, and the end
// writes both.
TEST_F(TFormFixture, AnAddBeforeTheFirstActivationReadsTheStoredListFirst) {
    const QString stored = WritePicture(Home.File(QStringLiteral("stored.png")));
    const QString dropped = WritePicture(Home.File(QStringLiteral("dropped.png")));
    const QString listFile = Form->FileNameInputFileList;
    StartWithStoredList({stored});
    Form->AddInputPaths({dropped});
    ASSERT_TRUE(AwaitAllAdded());
    Form->FormActivate();
    EXPECT_EQ(Form->InputFileNames(), QStringList({stored, dropped}));
    Form.reset();
    EXPECT_EQ(ReadWholeFile(listFile), EncodeFileName(stored) + "\r\n" + EncodeFileName(dropped) + "\r\n");
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// Without a window manager the window is never activated: the last input
// list comes once the window is up all the same, once, and never before the
// window is shown.
TEST_F(TFormFixture, WithoutAnActivationTheStoredListComesOnceTheWindowIsUp) {
    const QString stored = WritePicture(Home.File(QStringLiteral("stored.png")));
    StartWithStoredList({stored});
    struct TNoActivation : QObject {
        bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::WindowActivate; }
    } noActivation;
    Form->installEventFilter(&noActivation);
    const auto removeFilter = qScopeGuard([&] { Form->removeEventFilter(&noActivation); });
    QApplication::processEvents();
    EXPECT_TRUE(Form->InputFileNames().isEmpty()) << "read before the window was shown";
    Form->show();
    ASSERT_TRUE(AwaitCondition([&] { return !Form->InputFileNames().isEmpty(); }));
    Form->hide();
    Form->show();
    QApplication::processEvents();
    Form->FormActivate();
    ASSERT_TRUE(AwaitAllAdded());
    EXPECT_EQ(Form->InputFileNames(), QStringList{stored});
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// Files that cannot be read (no permission, a FIFO or a socket named like
// a picture) are refused with their reasons, wherever they come from: the
// others are added, and the list written at the end keeps them all.
TEST_F(TFormFixture, UnreadableFilesAreRefusedAndTheOthersAdded) {
    struct TCase {
        const char* Name;
        std::function<bool(const QString&)> Make;
        const char* Reason;
    };
    const TCase cases[] = {
        {"fifo.png", [](const QString& f) { return ::mkfifo(QFile::encodeName(f).constData(), 0600) == 0; },
         "not a regular file"},
        {"socket.png",
         [](const QString& f) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const QByteArray path = QFile::encodeName(f);
             if (fd < 0 || size_t(path.size()) >= sizeof(address.sun_path)) return false;
             std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
             const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
             ::close(fd);
             return bound;
         },
         "not a regular file"},
        // Root reads every file, whatever its permissions say.
        {"locked.png",
         [](const QString& f) {
             return ::geteuid() != 0 && !WritePicture(f).isEmpty() && QFile::setPermissions(f, {});
         },
         "cannot be read"},
    };
    const QString first = WritePicture(Home.File(QStringLiteral("a.png")));
    const QString last = WritePicture(Home.File(QStringLiteral("z.png")));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString bad = Home.File(QString::fromLatin1(c.Name));
        if (!c.Make(bad)) continue;
        const QStringList expected{first, last};
        // "Add..." and drops.
        Form->Button5Click();
        Errors.Messages.clear();
        Form->AddInputPaths({first, bad, last});
        ASSERT_TRUE(AwaitAllAdded());
        EXPECT_EQ(Form->InputFileNames(), expected);
        ASSERT_EQ(Errors.Messages.size(), 1);
        EXPECT_TRUE(Errors.Messages[0].contains(bad + QStringLiteral(": ")))
            << Errors.Messages[0].toStdString();
        EXPECT_TRUE(Errors.Messages[0].contains(QString::fromLatin1(c.Reason)))
            << Errors.Messages[0].toStdString();
        // The last input list at start: nothing of it is lost.
        const QString inputList = Form->FileNameInputFileList;
        Form.reset();
        ASSERT_TRUE(WriteWholeFile(
            inputList,
            (QStringList{first, bad, last}.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8()));
        Form = std::make_unique<TForm1>();
        Errors.Messages.clear();
        Form->FormActivate();
        ASSERT_TRUE(AwaitAllAdded());
        EXPECT_EQ(Form->InputFileNames(), expected);
        ASSERT_EQ(Errors.Messages.size(), 1);
        EXPECT_TRUE(Errors.Messages[0].contains(bad)) << Errors.Messages[0].toStdString();
        // It keeps its place in the stored list, start after start.
        for (int start = 0; start < 2; ++start) {
            Form.reset();
            EXPECT_EQ(ReadWholeFile(inputList),
                      QFile::encodeName(first + QStringLiteral("\r\n") + bad + QStringLiteral("\r\n") + last +
                                        QStringLiteral("\r\n")));
            Form = std::make_unique<TForm1>();
            Form->FormActivate();
            ASSERT_TRUE(AwaitAllAdded());
        }
        QFile::remove(bad);
    }
    Errors.Messages.clear();
}

// A name with a line feed cannot be kept in the stored list, which holds
// one name a line: such a file is refused as it is added, by itself or in
// a folder, saying why on one line with the line feed seen (U+240A), and
// the list kept for the next start stays whole.
TEST_F(TFormFixture, ANameWithALineFeedIsRefusedAsItIsAdded) {
    const QString good = WritePicture(Home.File(QStringLiteral("good.png")));
    ASSERT_TRUE(QDir().mkpath(Home.File(QStringLiteral("folder"))));
    const QString broken = WritePicture(Home.File(QStringLiteral("folder/two\nlines.png")));
    ASSERT_FALSE(broken.isEmpty());
    const QStringList dropped[] = {{good, broken}, {good, Home.File(QStringLiteral("folder"))}};
    for (const QStringList& paths : dropped) {
        SCOPED_TRACE(paths.last().toStdString());
        Form->Button5Click();
        Errors.Messages.clear();
        Form->AddInputPaths(paths);
        ASSERT_TRUE(AwaitAllAdded());
        EXPECT_EQ(Form->InputFileNames(), QStringList{good});
        ASSERT_EQ(Errors.Messages.size(), 1);
        const QString shown = QString(broken).replace(u'\n', QChar(0x240A));
        EXPECT_TRUE(Errors.Messages[0].contains(QLatin1Char('\n') + shown +
                                                QStringLiteral(": its name holds a line break")))
            << Errors.Messages[0].toStdString();
        const QString inputList = Form->FileNameInputFileList;
        Form.reset();
        EXPECT_EQ(ReadWholeFile(inputList), EncodeFileName(good) + "\r\n");
        Form = std::make_unique<TForm1>();
        Form->FormActivate();
    }
    Errors.Messages.clear();
}

// "Add..." picks files only: a picked name that stands for no one file (two
// names that are not UTF-8 read as it) is refused, and the refusal names
// what works instead, a drop of the file or of its folder.
TEST_F(TFormFixture, AddRefusesANameThatReadsAsTwoFilesAndAdvisesADrop) {
    const QByteArray folder = EncodeFileName(Home.File(QStringLiteral("mixed")));
    ASSERT_TRUE(QDir().mkpath(Home.File(QStringLiteral("mixed"))));
    for (const QByteArray& name : {folder + "/caf\xE9.png", folder + "/caf\xEF\xBF\xBD.png"}) {
        ASSERT_FALSE(WritePicture(Home.File(QStringLiteral("made.png"))).isEmpty());
        ASSERT_EQ(
            ::rename(EncodeFileName(Home.File(QStringLiteral("made.png"))).constData(), name.constData()), 0);
    }
    const QString picked = DecodeFileName(folder + "/caf\xEF\xBF\xBD.png");
    bool picking = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        picking = true;
        dialog->setDirectory(DecodeFileName(folder));
        dialog->selectFile(picked);
        static_cast<QDialog*>(dialog)->accept(); // as its Open button
        // Should the dialog have refused the name, it is not left open.
        if (dialog->isVisible()) dialog->reject();
    });
    Form->ButtonAddFilesClick();
    EXPECT_TRUE(picking);
    EXPECT_TRUE(Form->InputFileNames().isEmpty());
    ASSERT_EQ(Errors.Messages.size(), 1) << Errors.Messages.join(u'\n').toStdString();
    const QString refusal = Errors.Messages[0];
    EXPECT_TRUE(refusal.contains(picked + QStringLiteral(": "))) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QStringLiteral("drop the file or its folder onto the list")))
        << refusal.toStdString();
    EXPECT_FALSE(refusal.contains(QStringLiteral("add its folder"))) << refusal.toStdString();
    Errors.Messages.clear();
    // By their bytes: the temporary folder's own removal reads them as one name.
    for (const QByteArray& name : {folder + "/caf\xE9.png", folder + "/caf\xEF\xBF\xBD.png"})
        EXPECT_EQ(::unlink(name.constData()), 0);
}

// A dropped folder lists its files by their names' bytes: a name that is not
// UTF-8 is listed as itself beside its look-alike (U+FFFD), and both come
// back at the next start.
TEST_F(TFormFixture, AFolderListsNamesThatAreNotUtf8ByTheirBytes) {
    const QByteArray folder = EncodeFileName(Home.File(QStringLiteral("mixed/")));
    ASSERT_TRUE(QDir().mkpath(Home.File(QStringLiteral("mixed"))));
    const QByteArray latin = folder + "caf\xE9.png", lookAlike = folder + "caf\xEF\xBF\xBD.png";
    for (const QByteArray& name : {latin, lookAlike}) {
        ASSERT_FALSE(WritePicture(Home.File(QStringLiteral("made.png"))).isEmpty());
        ASSERT_EQ(
            ::rename(EncodeFileName(Home.File(QStringLiteral("made.png"))).constData(), name.constData()), 0);
    }
    const QStringList expected{DecodeFileName(latin), DecodeFileName(lookAlike)};
    const auto listed = [this] {
        QStringList names = Form->InputFileNames();
        names.sort();
        return names;
    };
    Form->AddInputPaths({Home.File(QStringLiteral("mixed"))});
    EXPECT_EQ(listed(), expected);
    Form.reset();
    Form = std::make_unique<TForm1>();
    Form->FormActivate();
    EXPECT_EQ(listed(), expected);
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

TEST_F(TFormFixture, TheEditorHeightIsKeptAcrossStarts) {
    Form->SetEditorHeight(300);
    const QString settings = Form->FileNameSettings;
    Form.reset();
    EXPECT_NE(ReadWholeFile(settings).indexOf("Editor height=300"), -1);
    Form = std::make_unique<TForm1>();
    EXPECT_EQ(Form->EditorHeight(), 300);
}

TEST_F(TFormFixture, ThePreviewShowsTheSelectedPictureAsItLeavesTheSelectedMember) {
    ASSERT_TRUE(FreeImageLoaded());
    const QString file = WriteRedBluePicture(Home.File(QStringLiteral("in.png")));
    ASSERT_FALSE(file.isEmpty());
    // The picture is decoded once, when it is selected.
    Form->AddInputFile(file);
    SelectEntries({0});
    ASSERT_TRUE(AwaitPreview());
    ASSERT_TRUE(Form->Preview.PreviewData);
    EXPECT_EQ(Form->Preview.PreviewData->OriginalWidth, 4);
    QFile::remove(file);

    SelectFlipOfAFlow();
    ASSERT_TRUE(AwaitPreview());
    const QImage shown = Form->ImageOutputPreview->Picture();
    ASSERT_EQ(shown.size(), QSize(4, 2));
    EXPECT_EQ(shown.pixel(0, 0), 0xFF0000FFu); // mirrored left to right
    EXPECT_EQ(shown.pixel(3, 1), 0xFFFF0000u);
    // Choosing "Vertically" previews the picture as it is, upside down.
    Form->OptionPanels->RadioButtonFlipVertically->setChecked(true);
    ASSERT_TRUE(AwaitPreview());
    EXPECT_EQ(Form->ImageOutputPreview->Picture().pixel(0, 0), 0xFFFF0000u);
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// The selected picture is decoded, read and previewed beside the window: it
// answers meanwhile and shows that the preview is being made; a new
// selection, a change of a step's option and a close abandon the work in
// hand, which then ends at once, and only the latest preview is shown.
TEST_F(TFormFixture, ThePreviewIsMadeBesideTheWindowAndAbandonedForNewerWork) {
    // Metadata reads beside the window wait here until released or
    // abandoned; one on the window's thread is only counted.
    std::mutex lock;
    std::condition_variable changed;
    int held = 0, abandoned = 0, onWindowThread = 0;
    bool release = false;
    SetExifReadHook([&](TExifReadStage stage) {
        if (stage != ersOpened) return;
        if (QThread::currentThread() == qApp->thread()) {
            ++onWindowThread;
            return;
        }
        std::unique_lock<std::mutex> guard(lock);
        ++held;
        changed.notify_all();
        while (!release && !DecodeStopRequested())
            changed.wait_for(guard, std::chrono::milliseconds(5));
        if (!release) ++abandoned;
    });
    const auto unhook = qScopeGuard([this] {
        Form.reset(); // its threads are gone before the hook goes
        SetExifReadHook({});
    });
    const auto heldReads = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return held;
    };
    const auto abandonedReads = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return abandoned;
    };
    const auto setRelease = [&](bool value) {
        std::lock_guard<std::mutex> guard(lock);
        release = value;
        changed.notify_all();
    };
    // The list reads no metadata of its own.
    Form->ZarnelPictures1->ItemPictureProperties.EXIF.Visible = false;
    QStringList names;
    for (int i = 0; i < 2; ++i) {
        names.append(WriteRedBluePicture(Home.File(QStringLiteral("p%1.png").arg(i))));
        ASSERT_TRUE(Form->AddInputFile(names.last()));
    }
    SelectFlipOfAFlow();
    const auto select = [this](int index) {
        for (const auto& item : Form->ZarnelPictures1->Items)
            item->SetSelected(false);
        SelectEntries({index});
    };

    select(0);
    ASSERT_EQ(onWindowThread, 0);
    ASSERT_TRUE(AwaitCondition([&] { return heldReads() == 1; }));
    EXPECT_TRUE(Form->ImageOutputPreview->Busy());
    EXPECT_FALSE(Form->Preview.PreviewData);
    // Another picture: the first one's work ends, and it is never shown.
    select(1);
    ASSERT_TRUE(AwaitCondition([&] { return heldReads() == 2 && abandonedReads() == 1; }));
    // "Vertically" while the picture is being read: the read goes on for it.
    Form->OptionPanels->RadioButtonFlipVertically->setChecked(true);
    setRelease(true);
    ASSERT_TRUE(AwaitPreview());
    EXPECT_EQ(heldReads(), 2);
    EXPECT_FALSE(Form->ImageOutputPreview->Busy());
    ASSERT_TRUE(Form->Preview.PreviewData);
    EXPECT_EQ(Form->Preview.PreviewData->InputFileName, names[1]);
    const QImage shown = Form->ImageOutputPreview->Picture();
    ASSERT_EQ(shown.size(), QSize(4, 2));
    EXPECT_EQ(shown.pixel(0, 0), 0xFFFF0000u); // upside down: left stays left
    // "Horizontally" now: the picture read once is previewed again.
    Form->OptionPanels->RadioButtonFlipHorizontally->setChecked(true);
    ASSERT_TRUE(AwaitPreview());
    EXPECT_EQ(heldReads(), 2);
    EXPECT_EQ(Form->ImageOutputPreview->Picture().pixel(0, 0), 0xFF0000FFu);

    // A close while the first picture is being read again ends that read.
    setRelease(false);
    select(0);
    ASSERT_TRUE(AwaitCondition([&] { return heldReads() == 3; }));
    Form->close();
    EXPECT_FALSE(Form->ImageOutputPreview->Busy());
    Form.reset();
    EXPECT_EQ(abandonedReads(), 2);
    EXPECT_EQ(onWindowThread, 0);
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// The file-name sample takes the selected picture's metadata as it was read
// beside the window when the picture was chosen, and follows once it has
// come: the window's thread reads no file, neither then nor for a key typed
// in the template, however large the picture is.
TEST_F(TFormFixture, TheFileNameSampleTakesTheMetadataReadBesideTheWindow) {
    const QString file = Home.File(QStringLiteral("Ferien.jpg"));
    TBitmap32 picture;
    picture.SetSize(8, 8);
    picture.Clear(0xFF336699u);
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, file, SaveFormatJPEG, 90, true));
    TExifData metadata;
    metadata.SetXPTitle(QStringLiteral("Meer"));
    ASSERT_TRUE(metadata.SaveToGraphic(file));
    // Reads on the window's thread; the preview and the list's workers read on theirs.
    std::atomic<int> reads{0};
    SetExifReadHook([&reads](TExifReadStage stage) {
        if (stage == ersOpened && QThread::currentThread() == qApp->thread()) ++reads;
    });
    const auto unhook = qScopeGuard([this] {
        Form.reset(); // its workers are gone before the hook goes
        SetExifReadHook({});
    });
    ASSERT_TRUE(Form->AddInputFile(file));
    const auto sample = [this] {
        return Form->OptionPanels->LabelFilenameTemplatePreviewValue->text().toStdString();
    };
    QLineEdit* edit = Form->OptionPanels->EditFileNameTemplate;
    edit->clear();
    Form->OptionPanels->SpinEditStartIndexingFrom->setValue(1);
    QTest::keyClicks(edit, QStringLiteral("{et} {o} "));
    SelectEntries({0});
    // The sample follows once the metadata has come.
    ASSERT_TRUE(AwaitPreview());
    ASSERT_TRUE(Form->Preview.PreviewData);
    EXPECT_EQ(sample(), "Meer Ferien .jpg");
    QTest::keyClicks(edit, QStringLiteral("{n}"));
    EXPECT_EQ(sample(), "Meer Ferien 0001.jpg");
    Form->OptionPanels->SpinEditStartIndexingFrom->setValue(7);
    EXPECT_EQ(sample(), "Meer Ferien 0007.jpg");
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

namespace {

// The type row of a lossless and a lossy picture is drawn whole, with its
// compression word: a row cut with "..." is drawn narrower than its text.
void ExpectTypeRowsDrawnWhole(TForm1& form, const TTestHome& home) {
    const struct {
        const char* file;
        int format;
        const char* word;
    } pictures[] = {{"lossless.png", SaveFormatPNG, "(lossless)"}, {"lossy.jpg", SaveFormatJPEG, "(lossy)"}};
    TBitmap32 picture;
    picture.SetSize(4, 2);
    picture.Clear(0xFF336699u);
    for (const auto& p : pictures) {
        const QString file = home.File(QString::fromLatin1(p.file));
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, file, p.format, 0, false));
        ASSERT_TRUE(form.AddInputFile(file));
    }
    form.ZarnelPictures1->ParseInQueueAll();
    ASSERT_EQ(form.ZarnelPictures1->Items.size(), std::size(pictures));
    for (size_t i = 0; i < std::size(pictures); ++i) {
        SCOPED_TRACE(pictures[i].file);
        TZarnelItem& item = *form.ZarnelPictures1->Items[i];
        ASSERT_GT(item.TextItems.size(), size_t(1));
        TZarnelItemText& row = *item.TextItems[1];
        EXPECT_TRUE(row.Text.endsWith(QString::fromLatin1(pictures[i].word))) << row.Text.toStdString();
        if (!row.Layer) form.ZarnelPictures1->AddLayerText(item, row);
        ASSERT_NE(row.Layer, nullptr);
        TBitmap32 measure;
        measure.SetFont(DesignFont(row.Font.Font));
        EXPECT_EQ(row.Layer->Bitmap().Width(), measure.TextExtent(row.Text).width() + 1)
            << row.Text.toStdString();
    }
}

} // namespace

TEST_F(TFormFixture, TheTypeRowShowsTheCompressionWord) {
    ExpectTypeRowsDrawnWhole(*Form, Home);
}

TEST(MainFormScreens, At144DpiTheTypeRowShowsTheCompressionWord) {
    if (!RunTestWithScreens(R"([{"name":"A","width":1366,"height":768,"logicalDpi":144}])")) return;
    TTestHome home;
    TRecordingErrorSink errors;
    TFreeImageLibraryReference codec;
    CurrentDPI = 144;
    auto form = std::make_unique<TForm1>();
    ExpectTypeRowsDrawnWhole(*form, home);
    form.reset();
    CurrentDPI = 96;
}

TEST(MainFormScreens, At144DpiTheWindowAndIconsGrowByHalf) {
    if (!RunTestWithScreens(R"([{"name":"A","width":3840,"height":2160,"logicalDpi":144}])")) return;
    TTestHome home;
    TRecordingErrorSink errors;
    TFreeImageLibraryReference codec;
    CurrentDPI = 144;
    auto form = std::make_unique<TForm1>();
    EXPECT_EQ(CurrentDPI, 144);
    EXPECT_EQ(form->LargeImages.Width(), 48);
    EXPECT_EQ(form->LargeImages.Height(), 48);
    EXPECT_EQ(form->TrovekProcessEditor1->ItemOptions()->Scale, 1.5f);
    EXPECT_FALSE(form->isMaximized());
    form->SetEditorHeight(450);
    const QString settings = form->FileNameSettings;
    form.reset();
    EXPECT_NE(ReadWholeFile(settings).indexOf("Editor height=300"), -1);
    CurrentDPI = 96;
}

namespace {

// Whether a new window starts maximised (run in the child of the screens).
bool StartsMaximised() {
    TTestHome home;
    TFreeImageLibraryReference codec;
    CurrentDPI = 96;
    TForm1 form;
    return form.windowState() & Qt::WindowMaximized;
}

} // namespace

TEST(MainFormScreens, OnlyAFullHdScreenStartsMaximised) {
    if (!RunTestWithScreens(R"([{"name":"A","width":1920,"height":1080,"logicalDpi":96}])")) return;
    EXPECT_TRUE(StartsMaximised());
}

TEST(MainFormScreens, A1920By1200ScreenDoesNotMaximise) {
    if (!RunTestWithScreens(R"([{"name":"A","width":1920,"height":1200,"logicalDpi":96}])")) return;
    EXPECT_FALSE(StartsMaximised());
}

// ------------------------------------------------------------ a new user's first start

namespace {

// A preset file with each member identifier (a GUID, new for every member
// made, stored in UTF-16LE and in 8-bit text) replaced by its number in
// order of first appearance: two files that differ only in the identifiers
// they drew become equal, while which member refers to which still has to
// match.
QByteArray WithNumberedIdentifiers(const QByteArray& bytes) {
    constexpr int Chars = 38; // {8-4-4-4-12}
    // The GUID's text when one starts at `at` with `step` bytes a character.
    auto guidAt = [&](qsizetype at, int step) {
        QByteArray text;
        if (at + step * Chars > bytes.size()) return text;
        for (int i = 0; i < Chars; ++i) {
            const char c = bytes[at + step * i];
            if (step == 2 && bytes[at + 2 * i + 1] != 0) return QByteArray();
            const bool ok = i == 0                                      ? c == '{'
                            : i == Chars - 1                            ? c == '}'
                            : (i == 9 || i == 14 || i == 19 || i == 24) ? c == '-'
                                                                        : std::isxdigit(uchar(c)) != 0;
            if (!ok) return QByteArray();
            text += c;
        }
        return text;
    };
    QByteArray out;
    QList<QByteArray> seen;
    for (qsizetype at = 0; at < bytes.size();) {
        int step = 2;
        QByteArray guid = bytes[at] == '{' ? guidAt(at, step) : QByteArray();
        if (guid.isEmpty() && bytes[at] == '{') guid = guidAt(at, step = 1);
        if (guid.isEmpty()) {
            out += bytes[at++];
            continue;
        }
        if (!seen.contains(guid)) seen.append(guid);
        out += "<id " + QByteArray::number(seen.indexOf(guid)) + '>';
        at += step * Chars;
    }
    return out;
}

} // namespace

// The shipped preset files are made by the program's own writer
// (scripts/make-presets); a change to a member's stored form must reach them.
TEST(MainFormFirstStart, TheCommittedPresetsAreWhatTheGeneratorWrites) {
    TTestHome home;
    const QString folder = home.File(QStringLiteral("generated"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QStringList written = WriteShippedPresets(folder);
    const QDir committed(QStringLiteral(PELLATRIX_SHIPPED_PRESETS));
    QStringList names;
    for (const QString& file : written)
        names << QFileInfo(file).fileName();
    names.sort();
    EXPECT_EQ(committed.entryList({QStringLiteral("*.tpcf")}, QDir::Files, QDir::Name), names);
    for (const QString& file : written) {
        QFile generated(file), stored(committed.filePath(QFileInfo(file).fileName()));
        ASSERT_TRUE(generated.open(QIODevice::ReadOnly));
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << stored.fileName().toStdString();
        const QByteArray mine = WithNumberedIdentifiers(generated.readAll());
        EXPECT_TRUE(mine.contains("<id 1>")) << "the identifiers were not found";
        EXPECT_TRUE(mine == WithNumberedIdentifiers(stored.readAll()))
            << QFileInfo(file).fileName().toStdString() << " differs: run scripts/make-presets";
    }
}

TEST(MainFormFirstStart, CopiesTheShippedPresetsSelectsDemoAndRunsIt) {
    TTestHome home;
    TRecordingErrorSink errors;
    TFreeImageLibraryReference codec;
    CurrentDPI = 96;
    const QString shipped = home.File(QStringLiteral("shipped"));
    ASSERT_TRUE(QDir().mkpath(shipped));
    const QStringList written = WriteShippedPresets(shipped);
    SetShippedPresetFolderPath(shipped);
    auto form = std::make_unique<TForm1>();
    SetShippedPresetFolderPath(QString());

    for (const QString& file : written)
        EXPECT_TRUE(QFile::exists(PresetFolderPath() + QFileInfo(file).fileName())) << file.toStdString();
    EXPECT_EQ(form->TrovekProcessEditorPresets1->ComboBoxPresets->count(), written.size());
    EXPECT_EQ(form->TrovekProcessEditorPresets1->ComboBoxPresets->currentText(), QStringLiteral("Demo"));
    EXPECT_EQ(form->M.TrovekProcess1->RunChainMembers.size(), 5);

    // Two pictures, one larger than the Demo's 1024 pixels.
    ASSERT_FALSE(WritePicture(home.File(QStringLiteral("wide.png")), 2000, 1000).isEmpty());
    ASSERT_FALSE(WritePicture(home.File(QStringLiteral("small.png")), 300, 200).isEmpty());
    form->AddInputPaths({home.File(QStringLiteral("wide.png")), home.File(QStringLiteral("small.png"))});
    EXPECT_EQ(form->InputFileNames().size(), 2);
    TScriptedPrompter prompter;
    form->Button1Click();
    EXPECT_TRUE(prompter.Questions.isEmpty()) << prompter.Questions.join(u'\n').toStdString();
    EXPECT_EQ(form->LabelRunSummary->text(), QStringLiteral("2 saved, 0 skipped."));
    const QString output = home.File(QStringLiteral("Pictures/Pellatrix Output/Demo/"));
    const std::pair<const char*, QSize> expected[] = {{"wide demo.jpg", QSize(1024, 512)},
                                                      {"small demo.jpg", QSize(300, 200)}};
    for (const auto& [name, size] : expected) {
        TBitmap32 saved;
        int format = 0, width = 0, height = 0, bits = 0;
        ASSERT_TRUE(
            LoadPictureToBitmap32(output + QString::fromLatin1(name), saved, format, width, height, bits))
            << name;
        EXPECT_EQ(format, int(SaveFormatJPEG)) << name;
        EXPECT_EQ(QSize(width, height), size) << name;
    }
    EXPECT_TRUE(errors.Messages.isEmpty()) << errors.Messages.join(u'\n').toStdString();
}

TEST(MainFormIcons, EveryStepIconAndTheWindowIconLoadAt64Pixels) {
    TFreeImageLibraryReference codec;
    InitializeIconResources();
    const char* names[] = {"MINUS",    "X",         "RESIZE",          "ROTATE",   "GRAYSCALE",
                           "FLIP",     "LOADER",    "LOSSYORLOSSLESS", "SAVE",     "LIGHTENDARKEN",
                           "INVERT",   "TWIRL",     "BLOAT",           "FILENAME", "EXIF",
                           "BITDEPTH", "00MAINICON"};
    TImageList icons(64, 64);
    for (const char* name : names)
        LoadIconToImageList(QString::fromLatin1(name), icons, 64);
    ASSERT_EQ(icons.Count(), int(std::size(names)));
    for (int i = 0; i < icons.Count(); ++i) {
        const QImage icon = icons.Image(i).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(icon.size(), QSize(64, 64)) << names[i];
        // Drawn, not blank: opaque in the middle, clear in a corner, more than one colour.
        EXPECT_EQ(qAlpha(icon.pixel(32, 32)), 255) << names[i];
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << names[i];
        QSet<QRgb> colours;
        for (int y = 8; y < 56; y += 4)
            for (int x = 8; x < 56; x += 4)
                colours.insert(icon.pixel(x, y));
        EXPECT_GT(colours.size(), 2) << names[i];
    }
    // The pictures on the flow items, by their own names.
    for (const char* name : {"SAVEFILENAME", "INPUTFILES", "LOSSYORLOSSLESS"}) {
        TBitmap32 picture;
        LoadPNGResourceToBitmap32(QString::fromLatin1(name), QStringLiteral("PNG"), picture, 48);
        EXPECT_EQ(QSize(picture.Width(), picture.Height()), QSize(48, 48)) << name;
    }
}

// ------------------------------------------------------------ runs that skip pictures

TEST_F(TFormFixture, ARunThatSkipsPicturesSaysHowManyAndWhy) {
    const QString good = WritePicture(Home.File(QStringLiteral("good.png")));
    // A PNG signature with nothing decodable behind it: a header chunk of
    // nonsense.
    const QString bad = Home.File(QStringLiteral("bad.png"));
    ASSERT_TRUE(WriteWholeFile(bad, Hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52 FF FF FF FF FF FF "
                                        "FF FF FF FF FF FF FF 00 00 00 00")));
    // Listed, then made unreadable before the run: a folder in its place is
    // no picture to any user, the superuser included.
    const QString unreadable = WritePicture(Home.File(QStringLiteral("unreadable.png")));
    ASSERT_TRUE(Form->AddInputFile(good));
    ASSERT_TRUE(Form->AddInputFile(bad));
    ASSERT_TRUE(Form->AddInputFile(unreadable));
    Form->ZarnelPictures1->ParseInQueueAll();
    ASSERT_TRUE(QFile::remove(unreadable));
    ASSERT_TRUE(QDir().mkdir(unreadable));
    TTrovekBase* save = Add(Form->M.TrovekResults1);
    struct TCase {
        bool WithLoader;
        QString Summary;
        QStringList Reasons;
    } cases[] = {
        {true,
         "1 saved, 2 skipped.",
         {bad + ": cannot be decoded", unreadable + ": it is not a regular file"}},
        {false,
         "0 saved, 3 skipped.",
         {good + ": no picture was loaded on its road to the save",
          bad + ": no picture was loaded on its road to the save"}},
    };
    for (const TCase& c : cases) {
        Form->M.TrovekProcess1->NextTasks.clear();
        if (c.WithLoader) {
            TTrovekBase* loader = Add(Form->M.TrovekTask5);
            Link(Form->M.TrovekProcess1, loader);
            Link(loader, save);
        } else {
            Link(Form->M.TrovekProcess1, save);
        }
        {
            TScriptedPrompter prompter({mrYes});
            Form->Button1Click();
        }
        EXPECT_EQ(Form->LabelProgressValue->text(), QStringLiteral("Completed."));
        EXPECT_EQ(Form->LabelRunSummary->text(), c.Summary);
        EXPECT_FALSE(Form->ButtonRunDetails->isHidden());
        TScriptedPrompter details({mrOk});
        Form->ButtonRunDetails->click();
        ASSERT_EQ(details.Questions.size(), 1);
        for (const QString& reason : c.Reasons)
            EXPECT_TRUE(details.Questions[0].contains(reason)) << details.Questions[0].toStdString();
    }
    // Its entry says so in place of its pixel size.
    Form->ZarnelPictures1->ParseInQueueAll();
    const TZarnelItem& entry = *Form->ZarnelPictures1->Items[1];
    ASSERT_GT(entry.TextItems.size(), size_t(2));
    EXPECT_EQ(entry.TextItems[2]->Text, QStringLiteral("Cannot be decoded"));
    const TZarnelItem& unreadableEntry = *Form->ZarnelPictures1->Items[2];
    ASSERT_GT(unreadableEntry.TextItems.size(), size_t(2));
    EXPECT_EQ(unreadableEntry.TextItems[2]->Text.toStdString(), "Not a regular file");
    // The preview of the undecodable picture says so instead of keeping the last one.
    Form->ImageOutputPreview->SetPicture(QImage(2, 2, QImage::Format_ARGB32));
    SelectEntries({1});
    ASSERT_TRUE(AwaitPreview());
    EXPECT_TRUE(Form->ImageOutputPreview->Picture().isNull());
    EXPECT_TRUE(Form->ImageOutputPreview->Message().contains(QStringLiteral("cannot be decoded")));
    SelectEntries({2});
    ASSERT_TRUE(AwaitPreview());
    EXPECT_TRUE(Form->ImageOutputPreview->Message().contains(QStringLiteral("is not a regular file")))
        << Form->ImageOutputPreview->Message().toStdString();
    // A picture that decodes takes another's reason away, also while the
    // flow shows nothing of it.
    Form->TrovekProcessEditor1->SelectedItem = Form->TrovekProcessEditor1->StartDisplayItem;
    SelectEntries({0});
    ASSERT_TRUE(AwaitPreview());
    EXPECT_TRUE(Form->ImageOutputPreview->Message().isEmpty())
        << Form->ImageOutputPreview->Message().toStdString();
}

// A shell that leaves a named pipe, a socket, a device or a folder in a
// listed picture's place holds neither the preview nor the run (a named
// pipe once held both for good; the watchdog lets such code end, and
// tells): each is named with the reason, and the run goes on to the end. A
// PNG wider than the codec reads says so in the same places.
TEST_F(TFormFixture, PicturesReplacedByNoRegularFilesAreNamedInThePreviewAndTheRun) {
    QStringList names;
    for (const TIrregularEntryKind& kind : IrregularEntryKinds)
        names.append(WritePicture(Home.File(QString::fromLatin1(kind.Name) + QStringLiteral(".png"))));
    const QString wide = Home.File(QStringLiteral("wide.png"));
    ASSERT_TRUE(WriteWholeFile(wide, BlackPNG(1000001, 16)));
    const QString last = WritePicture(Home.File(QStringLiteral("last.png")));
    for (const QString& name : names + QStringList{wide, last})
        ASSERT_TRUE(Form->AddInputFile(name)) << name.toStdString();
    // The list's own loaders are done with the pictures before they go.
    Form->ZarnelPictures1->StopPictureLoaderThreads();
    Form->ZarnelPictures1->ParseInQueueAll();
    QStringList pipes;
    for (size_t i = 0; i < std::size(IrregularEntryKinds); ++i) {
        const TIrregularEntry kind = IrregularEntryKinds[i].Kind;
        ASSERT_TRUE(QFile::remove(names[qsizetype(i)]));
        ASSERT_TRUE(MakeIrregularEntry(kind, names[qsizetype(i)])) << IrregularEntryKinds[i].Name;
        pipes.append(NamedPipesOf(kind, names[qsizetype(i)]));
    }
    const TPipeWatchdog watchdog(pipes);
    TTrovekBase* loader = Add(Form->M.TrovekTask5);
    Link(Form->M.TrovekProcess1, loader);
    Link(loader, Add(Form->M.TrovekResults1));

    const QString tooLarge = QStringLiteral("larger than the codec can read (at most 1,000,000 pixels a side "
                                            "for PNG; this one has 1000001 x 16)");
    const auto preview = [&](int index) {
        for (const auto& item : Form->ZarnelPictures1->Items)
            item->SetSelected(false);
        Form->ImageOutputPreview->SetPicture(QImage(2, 2, QImage::Format_ARGB32));
        SelectEntries({index});
        EXPECT_TRUE(AwaitPreview());
        EXPECT_TRUE(Form->ImageOutputPreview->Picture().isNull());
        Form->ZarnelPictures1->ParseInQueueAll();
        const TZarnelItem& entry = *Form->ZarnelPictures1->Items[size_t(index)];
        return std::pair(Form->ImageOutputPreview->Message().toStdString(),
                         entry.TextItems.size() > 2 ? entry.TextItems[2]->Text.toStdString() : std::string());
    };
    for (int i = 0; i < int(std::size(IrregularEntryKinds)); ++i) {
        SCOPED_TRACE(IrregularEntryKinds[i].Name);
        const auto [message, row] = preview(i);
        EXPECT_EQ(message, "\"" + QFileInfo(names[i]).fileName().toStdString() + "\" is not a regular file.");
        EXPECT_EQ(row, "Not a regular file");
    }
    const auto [message, row] = preview(int(names.size()));
    EXPECT_EQ(message, "\"wide.png\" is " + tooLarge.toStdString() + ".");
    EXPECT_EQ(row, "L" + tooLarge.mid(1).toStdString());

    Form->Button1Click();
    EXPECT_EQ(Form->LabelProgressValue->text(), QStringLiteral("Completed."));
    EXPECT_EQ(Form->LabelRunSummary->text(), QStringLiteral("1 saved, 7 skipped."));
    TScriptedPrompter details({mrOk});
    Form->ButtonRunDetails->click();
    ASSERT_EQ(details.Questions.size(), 1);
    for (const QString& name : names)
        EXPECT_TRUE(details.Questions[0].contains(name + QStringLiteral(": it is not a regular file\n")))
            << details.Questions[0].toStdString();
    EXPECT_TRUE(details.Questions[0].contains(wide + QStringLiteral(": it is ") + tooLarge))
        << details.Questions[0].toStdString();
    EXPECT_FALSE(watchdog.ReaderFound()) << "a named pipe was opened";
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// ------------------------------------------------------------ closing during a run

// A close request during a run lets the picture in hand finish, stops the
// run, says what was done and closes only then: the pictures after it keep
// their sources, though "delete source" is on.
TEST_F(TFormFixture, ClosingDuringARunStopsAfterThePictureInHand) {
    const QStringList pictures = AddPictures(3);
    TTrovekBase* loader = Add(Form->M.TrovekTask5);
    TTrovekBase* save = Add(Form->M.TrovekResults1);
    Link(Form->M.TrovekProcess1, loader);
    Link(loader, save);
    auto* saving =
        static_cast<TMyTrovekParametersSave*>(static_cast<TTrovekResults*>(save)->Parameters.get());
    const QString out = Home.File(QStringLiteral("out"));
    saving->OutputFolder = out + u'/';
    saving->OutputFolderIsSubFolderOfMyPictures = false;
    saving->DeleteSource = true;
    Form->show();
    QApplication::processEvents();

    TTrovekTaskRootProgressCallback progress = Form->M.TrovekProcess1->OnProgressCallback;
    Form->M.TrovekProcess1->OnProgressCallback = [&](TTrovekProcess* sender, int total, int current) {
        // The user closes the window while the first picture is being saved.
        if (current == 1) Form->close();
        EXPECT_TRUE(Form->isVisible()) << current;
        return progress(sender, total, current);
    };
    TScriptedPrompter prompter({mrOk});
    Form->Button1Click();
    EXPECT_FALSE(Form->Running());
    ASSERT_EQ(prompter.Questions.size(), 1);
    EXPECT_TRUE(prompter.Questions[0].contains(QStringLiteral("after 1 of 3 picture(s)")))
        << prompter.Questions[0].toStdString();
    // Pictures it never came to are not counted as skipped.
    EXPECT_TRUE(prompter.Questions[0].contains(QStringLiteral("1 saved, 0 skipped")))
        << prompter.Questions[0].toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(pictures[0]));
    EXPECT_TRUE(QFileInfo::exists(pictures[1]));
    EXPECT_TRUE(QFileInfo::exists(pictures[2]));
    // It closes once the run's report was seen.
    EXPECT_TRUE(Form->isVisible());
    QApplication::processEvents();
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(QFileInfo::exists(pictures[1]));
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

namespace {

// The message box on screen, if any.
QMessageBox* OpenMessageBox() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) return box;
    return nullptr;
}

// Three pictures through "Loader" to "Save picture" into a folder that
// cannot be made (a file stands in its place): the run shows the real error
// box "Cannot create the folder ...".
void SetUpRunThatCannotMakeItsFolder(TForm1& form, TTestHome& home, QStringList& pictures) {
    for (int i = 0; i < 3; ++i) {
        pictures.append(WritePicture(home.File(QStringLiteral("p%1.png").arg(i))));
        EXPECT_TRUE(form.AddInputFile(pictures.last()));
    }
    TTrovekBase* loader = form.TrovekProcessEditor1->AddTask(form.M.TrovekTask5)->TrovekItem;
    TTrovekBase* save = form.TrovekProcessEditor1->AddTask(form.M.TrovekResults1)->TrovekItem;
    form.M.TrovekProcess1->AddNextTask(static_cast<TTrovekTaskBase*>(loader));
    loader->AddNextTask(static_cast<TTrovekTaskBase*>(save));
    const QString blocker = home.File(QStringLiteral("blocker"));
    EXPECT_TRUE(WriteWholeFile(blocker, "x"));
    auto* saving = ParametersOf<TMyTrovekParametersSave>(save);
    saving->OutputFolder = blocker + QStringLiteral("/out/");
    saving->OutputFolderIsSubFolderOfMyPictures = false;
    saving->DeleteSource = true;
}

} // namespace

// The window manager's close while the run's error box is open is honoured
// as without the box: the box goes without an answer, the picture in hand
// finishes, the run stops, reports and the window closes. The run's boxes
// are the window's own, so that they stay above it (a click on the disabled
// window hides none), and they answer while it is disabled.
TEST_F(TFormFixture, ClosingWhileARunsBoxIsOpenStopsTheRunAsWithoutIt) {
    QStringList pictures;
    SetUpRunThatCannotMakeItsFolder(*Form, Home, pictures);
    Form->show();
    QApplication::processEvents();

    QStringList shown, notTheWindows;
    bool blocked = false, errorBoxAnsweredByHand = false;
    QPointer<QMessageBox> errorBox;
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, [&] {
        QMessageBox* box = OpenMessageBox();
        if (!box) return;
        if (box != errorBox &&
            (box->parentWidget() != Form.get() || !box->windowHandle() ||
             box->windowHandle()->transientParent() != Form->windowHandle() || !box->isEnabled()))
            notTheWindows << box->text();
        if (box->text().startsWith(QStringLiteral("Cannot create the folder"))) {
            if (errorBox == box) { // still open after the close: answer it, not to hang
                errorBoxAnsweredByHand = true;
                box->button(QMessageBox::Ok)->click();
                return;
            }
            errorBox = box;
            shown << box->text();
            // A blocked window never gets the window manager's close.
            blocked = QGuiApplication::modalWindow() != nullptr;
            QCloseEvent close;
            QApplication::sendEvent(Form.get(), &close);
            return;
        }
        shown << box->text();
        box->button(QMessageBox::Ok)->click();
    });
    user.start();
    Form->Button1Click();
    user.stop();

    EXPECT_FALSE(blocked);
    EXPECT_FALSE(errorBoxAnsweredByHand);
    EXPECT_TRUE(notTheWindows.isEmpty()) << notTheWindows.join(u'\n').toStdString();
    ASSERT_EQ(shown.size(), 2) << shown.join(u'\n').toStdString();
    EXPECT_TRUE(shown[1].contains(QStringLiteral("after 1 of 3 picture(s)"))) << shown[1].toStdString();
    QApplication::processEvents();
    EXPECT_FALSE(Form->isVisible());
    for (const QString& picture : pictures)
        EXPECT_TRUE(QFileInfo::exists(picture)) << picture.toStdString();
}

// A stop (SIGTERM) with the run's error box open answers no question: the
// box goes, the picture in hand finishes, the run stops without its report,
// and the program ends writing what it keeps for the next start.
TEST(MainFormStop, SigtermWithARunsBoxOpenEndsTheProgramAskingNothing) {
    // In a process of its own: the end of the program is for good.
    if (!RunTestWithScreens(R"([{"name":"A","width":1366,"height":768,"logicalDpi":96}])")) return;
    TTestHome home;
    TRecordingErrorSink errors;
    TFreeImageLibraryReference codec;
    auto form = std::make_unique<TForm1>();
    QStringList pictures;
    SetUpRunThatCannotMakeItsFolder(*form, home, pictures);
    form->show();
    QApplication::processEvents();
    EndOnTerminationSignals(form.get(), [&form] { form->StopProgram(); });

    QStringList shown;
    QPointer<QMessageBox> signalled;
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, [&] {
        QMessageBox* box = OpenMessageBox();
        if (!box) return;
        if (box == signalled) { // still open: answer it, not to hang
            box->button(QMessageBox::Ok)->click();
            return;
        }
        shown << box->text();
        if (!signalled) {
            signalled = box;
            ::kill(::getpid(), SIGTERM);
        } else {
            box->button(QMessageBox::Ok)->click();
        }
    });
    user.start();
    form->Button1Click();
    user.stop();

    // The program is ending: any event loop begun now ends at once.
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, [&loop] { loop.exit(1); });
    EXPECT_EQ(loop.exec(), -1);
    ASSERT_EQ(shown.size(), 1) << shown.join(u'\n').toStdString();
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Cannot create the folder"))) << shown[0].toStdString();
    EXPECT_FALSE(OpenMessageBox());
    EXPECT_FALSE(form->Running());
    // Only the picture in hand was done.
    EXPECT_EQ(form->LabelRunSummary->text(), QStringLiteral("0 saved, 1 skipped."));
    for (const QString& picture : pictures)
        EXPECT_TRUE(QFileInfo::exists(picture)) << picture.toStdString();
    const QString settings = form->FileNameSettings;
    form.reset();
    EXPECT_TRUE(QFileInfo::exists(settings));
    EXPECT_TRUE(errors.Messages.isEmpty()) << errors.Messages.join(u'\n').toStdString();
}

namespace {

// Three pictures through "Loader" to "Save picture" (deleting the sources):
// the second one's decode takes for ever, in a decoder process that spins
// on it, or in this process where the watch holds it up.
struct TLongDecodeRun {
    QString First, Slow, Last, Out;
    TLongDecodeRun(TForm1& form, TTestHome& home, bool inDecoder) {
        if (inDecoder) SetPictureDecoderLibrary(FAKE_FREEIMAGE_HOSTILE);
        First = WritePicture(home.File(QStringLiteral("1.png")));
        Slow = home.File(inDecoder ? QStringLiteral("2.pcx") : QStringLiteral("2.png"));
        EXPECT_TRUE(inDecoder ? WriteWholeFile(Slow, QByteArray("spin") + QByteArray(64, ' '))
                              : !WritePicture(Slow).isEmpty());
        Last = WritePicture(home.File(QStringLiteral("3.png")));
        for (const QString& name : {First, Slow, Last})
            EXPECT_TRUE(form.AddInputFile(name)) << name.toStdString();
        TTrovekBase* loader = form.TrovekProcessEditor1->AddTask(form.M.TrovekTask5)->TrovekItem;
        TTrovekBase* save = form.TrovekProcessEditor1->AddTask(form.M.TrovekResults1)->TrovekItem;
        form.M.TrovekProcess1->AddNextTask(static_cast<TTrovekTaskBase*>(loader));
        loader->AddNextTask(static_cast<TTrovekTaskBase*>(save));
        Out = home.File(QStringLiteral("out"));
        auto* saving = ParametersOf<TMyTrovekParametersSave>(save);
        saving->OutputFolder = Out + u'/';
        saving->OutputFolderIsSubFolderOfMyPictures = false;
        saving->DeleteSource = true;
    }
    ~TLongDecodeRun() {
        SetPictureDecoderLibrary(QByteArray());
        SetReadAheadEnabled(true);
    }
    // Only the first picture was saved, and only its source deleted.
    void ExpectOnlyTheFirstDone() const {
        EXPECT_FALSE(QFileInfo::exists(First));
        EXPECT_TRUE(QFileInfo::exists(Slow));
        EXPECT_TRUE(QFileInfo::exists(Last));
        EXPECT_EQ(QDir(Out).entryList(QDir::Files).size(), 1);
    }
    // The list written at the end names the pictures left.
    void ExpectListed(const QString& listFile) const {
        const QByteArray list = ReadWholeFile(listFile);
        EXPECT_TRUE(list.contains(EncodeFileName(Slow)) && list.contains(EncodeFileName(Last)))
            << list.toStdString();
    }
};

} // namespace

// The user closes the window while the second picture's decode goes on: the
// window answered meanwhile (the close came, the activity indicator
// turned), the run stops at once, its report counts one picture saved and
// none skipped, and nothing of the others is lost. A decoder is ended; a
// decode in this process ends by itself, the program's end waiting for it.
// Neither the metadata nor a picture is read on the window's thread.
TEST(MainFormLongDecode, ClosingDuringItStopsTheRunAtOnce) {
    struct TCase {
        const char* Name;
        bool InDecoder;
        bool ReadAhead;
    } cases[] = {{"in a decoder, plain", true, false}, {"here, read ahead", false, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestHome home;
        TRecordingErrorSink errors;
        TFreeImageLibraryReference codec;
        auto form = std::make_unique<TForm1>();
        SetReadAheadEnabled(c.ReadAhead);
        TLongDecodeRun run(*form, home, c.InDecoder);
        form->show();
        QApplication::processEvents();
        TRunReadWatch watch(c.InDecoder ? QStringList() : QStringList{run.Slow});
        int runs = 0;
        const TTrovekTaskRootFunctionWorker root = form->M.TrovekProcess1->OnTaskFunction;
        form->M.TrovekProcess1->OnTaskFunction = [&](TTrovekProcess* s, QObject* in, QObject*& out) {
            ++runs;
            return root(s, in, out);
        };

        // Once the first picture is done and the second one's decode has
        // begun, and the indicator has turned since; a click on Run
        // meanwhile starts nothing.
        int frame = -1;
        bool turned = false, closed = false;
        QTimer user;
        user.setInterval(5);
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (closed || form->LabelProgressValue->text() != QStringLiteral("33 %") ||
                !watch.Began(run.Slow))
                return;
            if (frame < 0) {
                frame = form->ActivityIndicator1->Frame();
                form->Button1Click();
            }
            turned = form->ActivityIndicator1->Frame() != frame;
            if (!turned) return;
            closed = true;
            form->close();
        });
        user.start();
        TScriptedPrompter prompter({mrOk});
        form->Button1Click();
        user.stop();
        EXPECT_TRUE(closed);
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(form->Running());
        if (!c.InDecoder) {
            EXPECT_FALSE(watch.Ended(run.Slow));
        }
        ASSERT_EQ(prompter.Questions.size(), 1);
        EXPECT_TRUE(prompter.Questions[0].contains(QStringLiteral("after 1 of 3 picture(s)")))
            << prompter.Questions[0].toStdString();
        EXPECT_TRUE(prompter.Questions[0].contains(QStringLiteral("1 saved, 0 skipped")))
            << prompter.Questions[0].toStdString();
        run.ExpectOnlyTheFirstDone();
        QApplication::processEvents();
        EXPECT_FALSE(form->isVisible());

        watch.Release();
        const QString listFile = form->FileNameInputFileList, settings = form->FileNameSettings;
        form.reset();
        EXPECT_EQ(AbandonedThreads(), 0);
        EXPECT_TRUE(watch.EndedStopped(run.Slow));
        EXPECT_TRUE(PictureDecoderProcesses().empty());
        EXPECT_TRUE(QFileInfo::exists(settings));
        run.ExpectListed(listFile);
        run.ExpectOnlyTheFirstDone();
        EXPECT_EQ(watch.OnTheWindowsThread(), 0);
        EXPECT_TRUE(errors.Messages.isEmpty()) << errors.Messages.join(u'\n').toStdString();
    }
}

// SIGTERM while the second picture's decode spins in a decoder (read
// ahead): the decode and the run end at once, nothing is asked, the report
// counts one picture saved and none skipped, and the program's end writes
// its settings and the list of the pictures left.
TEST(MainFormLongDecode, SigtermDuringItEndsTheProgramAtOnce) {
    // In a process of its own: the end of the program is for good.
    if (!RunTestWithScreens(R"([{"name":"A","width":1366,"height":768,"logicalDpi":96}])")) return;
    TTestHome home;
    TRecordingErrorSink errors;
    TFreeImageLibraryReference codec;
    auto form = std::make_unique<TForm1>();
    TLongDecodeRun run(*form, home, true);
    form->show();
    QApplication::processEvents();
    EndOnTerminationSignals(form.get(), [&form] { form->StopProgram(); });
    TRunReadWatch watch;

    bool signalled = false;
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (signalled || form->LabelProgressValue->text() != QStringLiteral("33 %") || !watch.Began(run.Slow))
            return;
        signalled = true;
        ::kill(::getpid(), SIGTERM);
    });
    user.start();
    TScriptedPrompter prompter;
    form->Button1Click();
    user.stop();

    // The program is ending: any event loop begun now ends at once.
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, [&loop] { loop.exit(1); });
    EXPECT_EQ(loop.exec(), -1);
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(prompter.Questions.isEmpty()) << prompter.Questions.join(u'\n').toStdString();
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(form->LabelRunSummary->text(), QStringLiteral("1 saved, 0 skipped."));
    run.ExpectOnlyTheFirstDone();
    const QString listFile = form->FileNameInputFileList, settings = form->FileNameSettings;
    form.reset();
    EXPECT_TRUE(watch.EndedStopped(run.Slow));
    EXPECT_TRUE(QFileInfo::exists(settings));
    run.ExpectListed(listFile);
    EXPECT_EQ(watch.OnTheWindowsThread(), 0);
    EXPECT_TRUE(errors.Messages.isEmpty()) << errors.Messages.join(u'\n').toStdString();
}

// The summary counts turns of the run, not file names: a file listed twice
// with "delete source" is saved once and then found gone. A save that
// meets a full disk is skipped with that reason, its source kept.
TEST_F(TFormFixture, RunSummaryCountsTurnsAndNamesWhyASaveFailed) {
    const QString twice = WritePicture(Home.File(QStringLiteral("twice.png")));
    ASSERT_TRUE(Form->AddInputFile(twice));
    ASSERT_TRUE(Form->AddInputFile(twice));
    TTrovekBase* loader = Add(Form->M.TrovekTask5);
    TTrovekBase* save = Add(Form->M.TrovekResults1);
    Link(Form->M.TrovekProcess1, loader);
    Link(loader, save);
    auto* p = ParametersOf<TMyTrovekParametersSave>(save);
    p->OutputFolder = Home.File(QStringLiteral("out"));
    p->OutputFolderIsSubFolderOfMyPictures = false;
    p->DeleteSource = true;
    const auto details = [this] {
        TScriptedPrompter prompter({mrOk});
        Form->ButtonRunDetails->click();
        return prompter.Questions.value(0);
    };

    Form->Button1Click();
    EXPECT_EQ(Form->LabelRunSummary->text(), QStringLiteral("1 saved, 1 skipped."));
    EXPECT_TRUE(details().contains(twice + QStringLiteral(": the file is gone")));
    EXPECT_EQ(QDir(p->OutputFolder).entryList(QDir::Files), QStringList{"twice.jpg"});

    const QString kept = WritePicture(Home.File(QStringLiteral("kept.png")));
    const QByteArray original = ReadWholeFile(kept);
    Form->ZarnelPictures1->Clear(false);
    ASSERT_TRUE(Form->AddInputFile(kept));
    {
        TFailingDisk disk;
        disk.BytesFree = 0;
        TScriptedPrompter prompter;
        Form->Button1Click();
        EXPECT_EQ(prompter.Questions.size(), 1);
    }
    EXPECT_EQ(Form->LabelRunSummary->text(), QStringLiteral("0 saved, 1 skipped."));
    const QString skipped = details();
    EXPECT_TRUE(skipped.contains(kept + QStringLiteral(": disk full"))) << skipped.toStdString();
    EXPECT_EQ(ReadWholeFile(kept), original);
    EXPECT_EQ(QDir(p->OutputFolder).entryList(QDir::Files | QDir::Hidden), QStringList{"twice.jpg"});
}

// ------------------------------------------------------------ the option panel follows the flow

TEST_F(TFormFixture, EveryChangeOfTheFlowShowsThePanelOfWhatIsSelected) {
    const QString preset = Home.File(QStringLiteral("one.tpcf"));
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"remove", [this] { Form->TrovekProcessEditor1->DeleteSelected(); }},
        {"clear all", [this] { Form->TrovekProcessEditor1->Clear(); }},
        {"load", [this, preset] { Form->TrovekProcessEditor1->LoadConfiguration(preset, nullptr); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        TTrovekBase* resize = Add(Form->M.TrovekTask1);
        ASSERT_TRUE(Form->TrovekProcessEditor1->SaveConfiguration(preset, nullptr));
        Form->TrovekProcessEditor1->SelectedItem = Form->TrovekProcessEditor1->ItemOf(resize);
        Form->TrovekProcessEditor1SelectItem(Form->TrovekProcessEditor1, resize, true);
        ASSERT_EQ(Form->OptionPanels->currentWidget(), Form->OptionPanels->PanelResize);
        change();
        EXPECT_EQ(Form->OptionPanels->currentWidget(), Form->OptionPanels->PanelSelect);
        EXPECT_EQ(Form->OptionPanels->Member(), nullptr);
        EXPECT_EQ(Form->Preview.SelectedMember.data(), nullptr);
        Form->TrovekProcessEditor1->Clear();
    }
}

// A flow built from scratch: a member the start does not reach yet is
// selected and moved by every press, with no error; its preview is empty.
TEST_F(TFormFixture, PressingAMemberOfAFlowWithoutAStartLinkSelectsAndMovesIt) {
    AddPictures(1);
    SelectEntries({0});
    TTrovekProcessEditor* editor = Form->TrovekProcessEditor1;
    editor->Clear();
    TDisplayItem* loader = editor->AddTask(Form->M.TrovekTask5);
    Form->ImageOutputPreview->SetPicture(QImage(2, 2, QImage::Format_ARGB32));
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        const TFloatRect box = loader->Layer->Location();
        const int x = int(box.Left) + 20, y = int(box.Top) + 10;
        editor->EditorImageMouseDown(Qt::LeftButton, {}, x, y);
        editor->EditorImageMouseMove(Qt::LeftButton, {}, x + 30, y + 20);
        editor->EditorImageMouseUp(Qt::LeftButton, {}, x + 30, y + 20);
        EXPECT_EQ(editor->SelectedItem, loader);
        EXPECT_EQ(loader->Layer->Location().Left, box.Left + 30);
        EXPECT_EQ(Form->OptionPanels->currentWidget(), Form->OptionPanels->PanelLoader);
        EXPECT_TRUE(Form->ImageOutputPreview->Picture().isNull());
    }
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// ------------------------------------------------------------ drops from the desktop

TEST_F(TFormFixture, DroppedFilesAndFoldersAddTheirPictures) {
    const QString folder = Home.File(QStringLiteral("drop"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    const QString p10 = WritePicture(folder + QStringLiteral("/p10.png"));
    const QString p9 = WritePicture(folder + QStringLiteral("/p9.png"));
    const QString inner = WritePicture(folder + QStringLiteral("/inner/a.png"));
    ASSERT_TRUE(WriteWholeFile(folder + QStringLiteral("/notes.txt"), "no picture"));
    const QString single = WritePicture(Home.File(QStringLiteral("single.png")));

    TCountingMimeData data;
    // The folder comes with a file of its own and of a sub-folder: each is
    // listed once.
    data.setUrls({QUrl::fromLocalFile(single), QUrl::fromLocalFile(p9), QUrl::fromLocalFile(folder),
                  QUrl::fromLocalFile(inner), QUrl(QStringLiteral("https://x/y.png"))});
    QWidget* display = Form->ZarnelPictures1->Display;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(display, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // Moving over the list reads the files no more: a drag of thousands
    // moves as one of a few.
    for (int x = 6; x < 16; ++x) {
        QDragMoveEvent move(QPoint(x, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(display, &move);
        EXPECT_TRUE(move.isAccepted());
    }
    EXPECT_EQ(data.Reads, 1);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(display, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(AwaitAllAdded());
    // Folders by name, numbers in their order, sub-folders included; a
    // file named before its folder keeps its place.
    EXPECT_EQ(Form->InputFileNames(), QStringList({single, p9, inner, p10}))
        << Form->InputFileNames().join(u'\n').toStdString();
    // Entries carry the file's own attributes, so the list's menu and F2 can
    // rename them on disk and move them to the trash.
    Form->ZarnelPictures1->ParseInQueueAll();
    ASSERT_EQ(Form->ZarnelPictures1->Items.size(), size_t(4));
    for (const auto& item : Form->ZarnelPictures1->Items) {
        const TZarnelFileData* data = TZarnelFilesystem::FileDataOf(item.get());
        ASSERT_TRUE(data);
        EXPECT_EQ(data->SHAttributes & (SFGAO_CANRENAME | SFGAO_CANDELETE),
                  SFGAO_CANRENAME | SFGAO_CANDELETE);
    }
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// ------------------------------------------------------------ many files at once

namespace {

// count names of one small picture in folder (links to one file), in the
// order the folder lists them.
QStringList LinkPictures(const QString& folder, int count) {
    QDir().mkpath(folder);
    const QString first = WritePicture(folder + QStringLiteral("/p0000.png"));
    QStringList names{first};
    for (int i = 1; i < count; ++i) {
        names.append(QStringLiteral("%1/p%2.png").arg(folder).arg(i, 4, 10, QLatin1Char('0')));
        if (::link(QFile::encodeName(first).constData(), QFile::encodeName(names.last()).constData()) != 0)
            QFile::copy(first, names.last());
    }
    return names;
}

} // namespace

// A drop of a folder, files chosen with "Add..." and the last input list at
// start: every name is listed at once, for the run and the saved list,
// while the entries come a slice of time per tick of the timer, so that the
// window answers in between. What is refused is named once, when all are
// through.
TEST_F(TFormFixture, ManyFilesAreListedAtOnceAndAddedASliceAtATime) {
    const int slice = TZarnelPictures::PendingFilesSlice;
    const QString folder = Home.File(QStringLiteral("many"));
    const QStringList pictures = LinkPictures(folder, 3 * slice + 10);
    // Refused in its turn: no picture, or no file to read.
    const QString text = folder + QStringLiteral("/zz-notes.txt");
    ASSERT_TRUE(WriteWholeFile(text, "no picture"));
    const QString fifo = Home.File(QStringLiteral("zz-fifo.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct TCase {
        const char* Way;
        QStringList Named; // at once
        bool Restored = false;
    };
    const TCase cases[] = {
        {"a dropped folder", pictures + QStringList{text}},
        {"files chosen with \"Add...\"", pictures + QStringList{text, fifo}},
        {"the last input list at start", pictures + QStringList{text, fifo}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Way);
        Form->Button5Click();
        if (c.Restored) {
            const QString list = Form->FileNameInputFileList;
            Form.reset();
            ASSERT_TRUE(WriteWholeFile(list, QFile::encodeName(c.Named.join(QStringLiteral("\r\n")))));
            Form = std::make_unique<TForm1>();
        }
        int added = 0;
        const auto counted = Form->ZarnelPictures1->OnAddFileItem;
        Form->ZarnelPictures1->OnAddFileItem = [&added, counted](auto* list, auto* item, auto* data) {
            ++added;
            if (counted) counted(list, item, data);
        };
        const auto uncount = qScopeGuard([&] { Form->ZarnelPictures1->OnAddFileItem = counted; });
        Errors.Messages.clear();
        if (c.Restored)
            Form->FormActivate();
        else if (c.Named.contains(fifo))
            Form->AddInputPaths(c.Named);
        else
            Form->AddInputPaths({folder});
        // One slice held the window; the rest waits.
        EXPECT_LE(added, slice);
        const size_t attached = Form->ZarnelPictures1->Items.size();
        EXPECT_EQ(Form->InputFileNames(), c.Named);
        EXPECT_EQ(Form->ZarnelPictures1->Items.size(), attached) << "the names attach no entry";
        // A tick of the timer adds more for its slice of time: here a file
        // takes a millisecond of the slice clock.
        qint64 now = 0;
        Form->ZarnelPictures1->SliceClock = [&now] { return now; };
        const auto costly = Form->ZarnelPictures1->OnAddFileItem;
        Form->ZarnelPictures1->OnAddFileItem = [&now, costly](auto* list, auto* item, auto* data) {
            ++now;
            if (costly) costly(list, item, data);
        };
        // The files are looked at beside the window.
        ASSERT_TRUE(Form->ZarnelPictures1->AwaitLooks(20000));
        const int before = added;
        Form->Timer1Timer();
        EXPECT_GT(added, before);
        EXPECT_LE(added - before, TZarnelPictures::FillSliceMs);
        Form->ZarnelPictures1->OnAddFileItem = costly;
        Form->ZarnelPictures1->SliceClock = nullptr;
        // A call posted now runs while files still wait.
        int addedWhenPostedRan = -1;
        QTimer::singleShot(0, Form.get(), [&] { addedWhenPostedRan = added; });
        ASSERT_TRUE(AwaitCondition([&] {
            return addedWhenPostedRan >= 0 && Form->InputFileNames().size() == pictures.size();
        })) << added;
        EXPECT_LT(addedWhenPostedRan, pictures.size());
        EXPECT_EQ(Form->InputFileNames(), pictures);
        if (c.Named.contains(fifo)) {
            ASSERT_EQ(Errors.Messages.size(), 1);
            EXPECT_TRUE(Errors.Messages[0].contains(fifo)) << Errors.Messages[0].toStdString();
            EXPECT_FALSE(Errors.Messages[0].contains(text)) << Errors.Messages[0].toStdString();
        } else {
            EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
        }
    }
    // What the last list named and could not be read is written again.
    const QString list = Form->FileNameInputFileList;
    Form.reset();
    EXPECT_EQ(ReadWholeFile(list),
              QFile::encodeName((pictures + QStringList{fifo}).join(QStringLiteral("\r\n"))) + "\r\n");
    Errors.Messages.clear();
}

// The last input list of a few hundred pictures restored, the window left
// alone: each tick of the timer makes entries selectable (items of the
// list) for its slice of time, not one queued object, and holds the window
// no longer. The slice clock moves by what the work costs: 1 ms to add a
// file, 1 ms to attach its entry.
TEST_F(TFormFixture, ARestoredListBecomesSelectableASliceOfTimeATick) {
    const int count = 200;
    const QStringList pictures = LinkPictures(Home.File(QStringLiteral("restored")), count);
    StartWithStoredList(pictures);
    TZarnelPictures& pictureList = *Form->ZarnelPictures1;
    qint64 now = 0;
    pictureList.SliceClock = [&now] { return now; };
    const auto counted = pictureList.OnAddFileItem;
    pictureList.OnAddFileItem = [&now, counted](auto* sender, auto* item, auto* data) {
        ++now;
        if (counted) counted(sender, item, data);
    };
    pictureList.OnItemAdded = [&now](TZarnel*, TZarnelItem*) { ++now; };
    Form->FormActivate();
    ASSERT_EQ(Form->InputFileNames(), pictures);
    // The files are looked at beside the window, ahead of their turn.
    ASSERT_TRUE(pictureList.AwaitLooks(20000));
    int ticks = 0;
    while (pictureList.Items.size() < size_t(count) && ticks < 4 * count) {
        const qint64 start = now;
        Form->Timer1Timer();
        ++ticks;
        EXPECT_LE(now - start, TZarnelPictures::FillSliceMs + 1) << "tick " << ticks;
    }
    EXPECT_EQ(pictureList.Items.size(), size_t(count));
    // The work of a tick's slice: a file added or an entry attached a millisecond.
    EXPECT_LE(ticks, 2 * count / TZarnelPictures::FillSliceMs + 2);
    EXPECT_EQ(Form->InputFileNames(), pictures);
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// While files wait to be added, entries already there are moved and removed:
// a run pressed then (once the files that wait are in), and the list written
// at the end (with the files that still wait), take exactly the names in
// the list's order.
TEST_F(TFormFixture, WhileFilesWaitTheRunAndTheSavedListTakeTheNamesInListOrder) {
    const QStringList two = AddPictures(2);
    SelectEntries({1});
    Form->Button7Click(); // the second first
    Form->ZarnelPictures1->ClearSelection();
    const QStringList many =
        LinkPictures(Home.File(QStringLiteral("many")), 3 * TZarnelPictures::PendingFilesSlice);
    Form->AddInputPaths({Home.File(QStringLiteral("many"))});
    // The first entries in; of them the third moves up, the fourth is removed.
    while (Form->ZarnelPictures1->Items.size() < 8) {
        Form->ZarnelPictures1->AddPendingFiles();
        Form->ZarnelPictures1->ParseInQueueAll();
    }
    SelectEntries({4});
    Form->Button7Click();
    Form->ZarnelPictures1->ClearSelection();
    SelectEntries({5});
    Form->Button4Click();
    QStringList expected{two[1], two[0], many[0], many[2], many[1]};
    expected += many.mid(4);
    ASSERT_LT(Form->ZarnelPictures1->Items.size(), size_t(expected.size())) << "some files still wait";
    EXPECT_EQ(Form->InputFileNames(), expected);

    TTrovekBase* loader = Add(Form->M.TrovekTask5);
    Link(Form->M.TrovekProcess1, loader);
    QStringList run;
    TTrovekTaskRootFunctionWorker root = Form->M.TrovekProcess1->OnTaskFunction;
    Form->M.TrovekProcess1->OnTaskFunction = [&run, root](TTrovekProcess* s, QObject* in, QObject*& out) {
        if (auto* names = qobject_cast<TStrings*>(in)) run = names->Strings;
        return root(s, in, out);
    };
    {
        TScriptedPrompter prompter({mrYes}); // nothing is saved: run anyway
        Form->Button1Click();
    }
    EXPECT_EQ(run, expected);

    // More files, and the window closes before they are in.
    const QStringList more =
        LinkPictures(Home.File(QStringLiteral("more")), 2 * TZarnelPictures::PendingFilesSlice);
    Form->AddInputPaths({Home.File(QStringLiteral("more"))});
    const QString list = Form->FileNameInputFileList;
    Form.reset();
    EXPECT_EQ(ReadWholeFile(list),
              QFile::encodeName((expected + more).join(QStringLiteral("\r\n"))) + "\r\n");
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// "Run the process" while files wait adds them first, the window answering
// between slices and its progress saying how far the list is filled, and
// names what was refused before the run starts: the run is given the list's
// pictures only.
TEST_F(TFormFixture, RunAddsTheFilesThatWaitFirst) {
    const QStringList pictures =
        LinkPictures(Home.File(QStringLiteral("many")), 2 * TZarnelPictures::PendingFilesSlice);
    const QString fifo = Home.File(QStringLiteral("zz-fifo.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Form->AddInputPaths(pictures + QStringList{fifo});
    TTrovekBase* loader = Add(Form->M.TrovekTask5);
    Link(Form->M.TrovekProcess1, loader);
    TTrovekTaskRootFunctionWorker root = Form->M.TrovekProcess1->OnTaskFunction;
    QStringList run;
    QStringList namedBeforeTheRun;
    bool answered = false, answeredBeforeTheRun = false;
    Form->M.TrovekProcess1->OnTaskFunction = [&, root](TTrovekProcess* s, QObject* in, QObject*& out) {
        if (auto* names = qobject_cast<TStrings*>(in)) run = names->Strings;
        namedBeforeTheRun = Errors.Messages;
        answeredBeforeTheRun = answered;
        return root(s, in, out);
    };
    // A call posted now runs while the files are added.
    QString progress, summary;
    int barValue = -1, barMaximum = -1;
    QTimer::singleShot(0, Form.get(), [&] {
        answered = true;
        progress = Form->LabelProgressValue->text();
        summary = Form->LabelRunSummary->text();
        barValue = Form->ProgressBar1->value();
        barMaximum = Form->ProgressBar1->maximum();
    });
    {
        TScriptedPrompter prompter({mrYes}); // nothing is saved: run anyway
        Form->Button1Click();
    }
    EXPECT_TRUE(answeredBeforeTheRun);
    EXPECT_EQ(progress, QStringLiteral("filling the list"));
    const int named = int(pictures.size()) + 1;
    EXPECT_GT(barValue, 0);
    EXPECT_LT(barValue, named);
    EXPECT_EQ(barMaximum, named);
    EXPECT_EQ(summary, QStringLiteral("%1 of %2 files in the list").arg(barValue).arg(named));
    EXPECT_EQ(run, pictures);
    ASSERT_EQ(namedBeforeTheRun.size(), 1);
    EXPECT_TRUE(namedBeforeTheRun[0].contains(fifo)) << namedBeforeTheRun[0].toStdString();
    EXPECT_EQ(Errors.Messages.size(), 1);
    Errors.Messages.clear();
}

// What tells how the list fills, and how a run goes, is read while the
// window is disabled for them: it is drawn as with the window enabled.
TEST_F(TFormFixture, FillAndRunProgressAreDrawnAsUsualWhileTheWindowIsDisabled) {
    const QStringList pictures =
        LinkPictures(Home.File(QStringLiteral("many")), 2 * TZarnelPictures::PendingFilesSlice);
    Form->show();
    QApplication::processEvents();
    Form->AddInputPaths(pictures);
    ASSERT_GT(Form->ZarnelPictures1->PendingFileCount(), 0);
    Link(Form->M.TrovekProcess1, Add(Form->M.TrovekTask5));
    struct TSeen {
        QString Progress;
        bool WindowEnabled = true;
        int Differing = 0; // status widgets drawn otherwise than with the window enabled
    };
    const auto look = [this] {
        TSeen seen{Form->LabelProgressValue->text(), Form->isEnabled()};
        const std::initializer_list<QWidget*> status{Form->LabelProgressValue, Form->LabelRunSummary,
                                                     Form->ProgressBar1};
        std::vector<QImage> disabled;
        for (QWidget* widget : status)
            disabled.push_back(widget->grab().toImage());
        Form->setEnabled(true);
        size_t i = 0;
        for (QWidget* widget : status)
            seen.Differing += widget->grab().toImage() != disabled[i++];
        Form->setEnabled(seen.WindowEnabled);
        return seen;
    };
    TSeen filling, running;
    QTimer::singleShot(0, Form.get(), [&] { filling = look(); });
    TTrovekTaskRootProgressCallback progress = Form->M.TrovekProcess1->OnProgressCallback;
    Form->M.TrovekProcess1->OnProgressCallback = [&](TTrovekProcess* sender, int total, int current) {
        const bool result = progress(sender, total, current);
        if (current == total / 2) running = look();
        return result;
    };
    {
        TScriptedPrompter prompter({mrYes}); // nothing is saved: run anyway
        Form->Button1Click();
    }
    for (const auto& [what, seen, said] : {std::tuple{"filling", filling, QStringLiteral("filling the list")},
                                           std::tuple{"running", running, QStringLiteral("50 %")}}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(seen.Progress, said);
        EXPECT_FALSE(seen.WindowEnabled);
        EXPECT_EQ(seen.Differing, 0);
    }
}

// A run with "delete source": at its end the entries of the sources it
// deleted leave the list, both of a file listed twice; the entry of a source
// it kept (a picture it could not read whole) stays.
TEST_F(TFormFixture, EntriesOfSourcesTheRunDeletedLeaveTheList) {
    const QString a = WritePicture(Home.File(QStringLiteral("a.png")), 64, 64);
    const QString b = WritePicture(Home.File(QStringLiteral("b.png")), 64, 64);
    const QString cut = WritePicture(Home.File(QStringLiteral("cut.png")), 64, 64);
    const QByteArray whole = ReadWholeFile(cut);
    ASSERT_TRUE(WriteWholeFile(cut, whole.left(whole.size() / 2)));
    for (const QString& name : {a, b, a, cut})
        ASSERT_TRUE(Form->AddInputFile(name)) << name.toStdString();
    TTrovekBase* loader = Add(Form->M.TrovekTask5);
    TTrovekBase* save = Add(Form->M.TrovekResults1);
    Link(Form->M.TrovekProcess1, loader);
    Link(loader, save);
    auto* saving = ParametersOf<TMyTrovekParametersSave>(save);
    saving->OutputFolder = Home.File(QStringLiteral("out")) + u'/';
    saving->OutputFolderIsSubFolderOfMyPictures = false;
    saving->DeleteSource = true;
    Form->Button1Click();
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(b));
    ASSERT_TRUE(QFileInfo::exists(cut));
    EXPECT_EQ(Form->InputFileNames(), QStringList{cut});
    ASSERT_TRUE(AwaitCondition([&] { return Form->ZarnelPictures1->Items.size() == 1; }));
    EXPECT_EQ(TZarnelFilesystem::FileDataOf(Form->ZarnelPictures1->Items[0].get())->FileName, cut);
    Errors.Messages.clear();
}

// Run on a window that was never active runs the stored list.
TEST_F(TFormFixture, RunBeforeTheFirstActivationRunsTheStoredList) {
    const QString stored = WritePicture(Home.File(QStringLiteral("stored.png")));
    StartWithStoredList({stored});
    Link(Form->M.TrovekProcess1, Add(Form->M.TrovekTask5));
    TTrovekTaskRootFunctionWorker root = Form->M.TrovekProcess1->OnTaskFunction;
    QStringList run;
    Form->M.TrovekProcess1->OnTaskFunction = [&, root](TTrovekProcess* s, QObject* in, QObject*& out) {
        if (auto* names = qobject_cast<TStrings*>(in)) run = names->Strings;
        return root(s, in, out);
    };
    {
        TScriptedPrompter prompter({mrYes}); // nothing is saved: run anyway
        Form->Button1Click();
    }
    EXPECT_EQ(run, QStringList{stored});
    Form->FormActivate();
    EXPECT_EQ(Form->InputFileNames(), QStringList{stored});
    Errors.Messages.clear();
}

// "Clear all" drops the files that wait; "Delete all" deletes the waiting
// pictures too, but never a waiting file that turns out to be no picture.
TEST_F(TFormFixture, ClearAndDeleteAllTakeTheFilesThatWait) {
    const QString folder = Home.File(QStringLiteral("many"));
    const QStringList pictures = LinkPictures(folder, 3 * TZarnelPictures::PendingFilesSlice);
    const QString text = folder + QStringLiteral("/zz-notes.txt");
    ASSERT_TRUE(WriteWholeFile(text, "no picture"));
    Form->AddInputPaths({folder});
    Form->Button5Click();
    EXPECT_TRUE(Form->InputFileNames().isEmpty());
    Form->Timer1Timer();
    Form->ZarnelPictures1->ParseInQueueAll();
    EXPECT_TRUE(Form->ZarnelPictures1->Items.empty());

    Form->AddInputPaths({folder});
    {
        TScriptedPrompter prompter({mrYes});
        Form->Button6Click();
    }
    // The waiting file that is no picture is refused when its turn comes.
    ASSERT_TRUE(AwaitAllAdded());
    EXPECT_TRUE(Form->InputFileNames().isEmpty());
    for (const QString& picture : pictures)
        EXPECT_FALSE(QFile::exists(picture)) << picture.toStdString();
    EXPECT_TRUE(QFile::exists(text));
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// "Delete all" acts on every file of the list by its name, those still
// waiting to be added too, without adding them first: the window never
// builds their entries for a delete. Where no trash can be made, the
// question says why once, not once a file.
TEST_F(TFormFixture, DeleteAllTakesTheWaitingFilesWithoutAddingThemFirst) {
    const QString folder = Home.File(QStringLiteral("many"));
    const QStringList pictures = LinkPictures(folder, 3 * TZarnelPictures::PendingFilesSlice);
    const QString blocker = Home.File(QStringLiteral("blocker"));
    ASSERT_TRUE(WriteWholeFile(blocker, "x"));
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + QStringLiteral("/share")));
    Form->AddInputPaths({folder});
    ASSERT_GT(Form->ZarnelPictures1->PendingFileCount(), 0);
    int added = 0;
    Form->ZarnelPictures1->OnAddFileItem = [&added](TZarnelFilesystem*, TZarnelItem*, TZarnelFileData*) {
        ++added;
    };
    QStringList questions;
    {
        TScriptedPrompter prompter({mrYes, mrYes});
        Form->Button6Click();
        questions = prompter.Questions;
    }
    EXPECT_EQ(added, 0);
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions[1].count(QStringLiteral("is a file, not a folder")), 1) << questions[1].toStdString();
    for (const QString& picture : pictures)
        EXPECT_FALSE(QFile::exists(picture)) << picture.toStdString();
    EXPECT_TRUE(Form->InputFileNames().isEmpty());
    EXPECT_EQ(Form->ZarnelPictures1->PendingFileCount(), 0);
    qputenv("XDG_DATA_HOME", dataHome);
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join(u'\n').toStdString();
}

// ------------------------------------------------------------ the editor height

TEST_F(TFormFixture, TheHeightSetWithTheSplitterIsKept) {
    Form->show();
    QList<int> sizes = Form->Splitter1->sizes();
    ASSERT_EQ(sizes.size(), 3);
    const int moved = sizes[1] - 40;
    sizes[0] += 40;
    sizes[1] = moved;
    Form->Splitter1->setSizes(sizes);
    ASSERT_EQ(Form->Splitter1->sizes()[1], moved);
    const QString settings = Form->FileNameSettings;
    Form.reset();
    EXPECT_NE(ReadWholeFile(settings).indexOf("Editor height=" + QByteArray::number(moved)), -1)
        << ReadWholeFile(settings).toStdString();
    Form = std::make_unique<TForm1>();
    EXPECT_EQ(Form->EditorHeight(), moved);
}

// ------------------------------------------------------------ smaller screens

namespace {

// Whether every option panel has the room to be seen whole, or a screen
// too low for the largest may scroll it.
enum TPanelRoom { prEveryPanelWhole, prPanelsMayScroll };

// A new user's window on a screen smaller than the design scaled to the
// monitor's DPI: the window, its minimum size and every button fit; the
// input list shows a whole row of pictures and the canvas the whole Demo
// flow with any panel in front, every group under them is seen whole, and
// the designed text and style sizes are lowered with the scale.
void ExpectWindowFitsTheScreen(int dpi, int expectedScale, TPanelRoom room = prEveryPanelWhole) {
    struct TResetDPI {
        ~TResetDPI() { CurrentDPI = 96; }
    } resetDPI;
    TTestHome home;
    TRecordingErrorSink errors;
    TFreeImageLibraryReference codec;
    CurrentDPI = dpi;
    const QString shipped = home.File(QStringLiteral("shipped"));
    ASSERT_TRUE(QDir().mkpath(shipped));
    WriteShippedPresets(shipped);
    SetShippedPresetFolderPath(shipped);
    TForm1 form;
    SetShippedPresetFolderPath(QString());
    EXPECT_EQ(CurrentDPI, expectedScale) << dpi;
    form.show();
    QApplication::processEvents();
    const QRect area = form.screen()->availableGeometry();
    EXPECT_LE(form.width(), area.width());
    EXPECT_LE(form.height(), area.height());
    EXPECT_LE(form.minimumWidth(), area.width());
    EXPECT_LE(form.minimumHeight(), area.height());
    EXPECT_LE(form.minimumSizeHint().width(), area.width());
    EXPECT_LE(form.minimumSizeHint().height(), area.height());
    // Text and buttons as designed at 96 DPI, scaled with the window.
    EXPECT_NEAR(QFontInfo(form.font()).pixelSize(), 11.0 * CurrentDPI / 96, 1.0) << dpi;
    for (QPushButton* button : form.findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(&form)) continue;
        EXPECT_GE(button->height(), button->sizeHint().height()) << button->text().toStdString();
        EXPECT_LE(button->sizeHint().height(), MulDiv(30, CurrentDPI, 96)) << button->text().toStdString();
    }
    // The list's buttons are placed by their layout, not left at sizes
    // scaled from before.
    for (QPushButton* button :
         {form.Button4, form.Button5, form.Button7, form.Button8, form.Button3, form.Button6})
        EXPECT_EQ(button->geometry().size(), form.ButtonAddFiles->geometry().size())
            << button->text().toStdString();
    // Two whole pictures of the input list side by side, the row whole.
    TZarnelPictures* list = form.ZarnelPictures1;
    const int itemHeight = MulDiv(185, CurrentDPI, 96), itemWidth = MulDiv(196 + 246, CurrentDPI, 96);
    const int rowHeight = itemHeight + 2 * MulDiv(4, CurrentDPI, 96);
    EXPECT_GE(list->Display->height(), rowHeight) << dpi;
    EXPECT_GE(list->Display->width(), 2 * itemWidth) << dpi;
    // The Demo flow on the canvas.
    TTrovekProcessEditor* editor = form.TrovekProcessEditor1;
    ASSERT_EQ(editor->ItemsTopDown().size(), 6);
    const auto expectFlowSeen = [&](const std::string& what) {
        const QRectF canvas(QPointF(0, 0), QSizeF(editor->EditorImage->size()));
        for (TDisplayItem* item : editor->ItemsTopDown()) {
            const TFloatRect box = item->Layer->Location();
            EXPECT_TRUE(canvas.contains(QRectF(box.Left, box.Top, box.Width(), box.Height())))
                << dpi << " " << what << ": " << item->Caption.toStdString() << " at " << box.Left << ","
                << box.Top << " on a canvas " << canvas.height() << " high";
        }
    };
    expectFlowSeen("as the window opens");
    const int editorHeight = form.EditorHeight();
    // The preset bar's buttons lie inside the editor.
    for (QWidget* button : {static_cast<QWidget*>(form.TrovekProcessEditorPresets1->ButtonSave),
                            static_cast<QWidget*>(form.TrovekProcessEditorPresets1->ButtonDelete)}) {
        const QRect inEditor(button->mapTo(editor, QPoint(0, 0)), button->size());
        EXPECT_TRUE(editor->rect().contains(inEditor)) << dpi;
    }
    // Every group of the strip under the flow editor is seen whole, without
    // scrolling, whatever panel is in front: the option panel, the
    // processing control with its wrapped texts, the output preview.
    auto* options = form.findChild<QScrollArea*>(QStringLiteral("ScrollBoxOptions"));
    ASSERT_NE(options, nullptr);
    auto* control = form.findChild<QScrollArea*>(QStringLiteral("ScrollBoxControl"));
    ASSERT_NE(control, nullptr);
    // Nor does the room the strip takes from the input list hide a list button.
    auto* listButtons = form.findChild<QScrollArea*>(QStringLiteral("ScrollBoxInputButtons"));
    ASSERT_NE(listButtons, nullptr);
    const auto expectBoxSeenWhole = [&](QScrollArea* box, const std::string& what) {
        const QSize given = box->viewport()->size();
        EXPECT_EQ(box->horizontalScrollBar()->maximum(), 0) << dpi << " " << what;
        EXPECT_EQ(box->verticalScrollBar()->maximum(), 0) << dpi << " " << what;
        for (QWidget* child : box->widget()->findChildren<QWidget*>()) {
            if (!child->isVisibleTo(box->widget())) continue;
            const QRect at(child->mapTo(box->viewport(), QPoint(0, 0)), child->size());
            EXPECT_TRUE(QRect(QPoint(0, 0), given).contains(at))
                << dpi << " " << what << ": " << child->metaObject()->className() << " "
                << child->objectName().toStdString() << " at " << at.left() << "," << at.top() << " "
                << at.width() << "x" << at.height() << " of " << given.width() << "x" << given.height();
            // Wrapped texts keep all their lines.
            if (auto* label = qobject_cast<QLabel*>(child); label && label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << dpi << " " << what << ": " << label->text().toStdString();
                EXPECT_GE(label->width(), label->minimumSizeHint().width())
                    << dpi << " " << what << ": " << label->text().toStdString();
            }
        }
    };
    const auto expectSeenWhole = [&](const std::string& what) {
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
        QWidget* panel = form.OptionPanels->currentWidget();
        EXPECT_LE(panel->minimumSizeHint().width(), options->viewport()->width()) << dpi << " " << what;
        if (room == prEveryPanelWhole) expectBoxSeenWhole(options, what);
        expectBoxSeenWhole(control, what + ", processing control");
        EXPECT_FALSE(form.ImageOutputPreview->visibleRegion().isEmpty()) << dpi << " " << what;
        // The strip grown for a panel leaves the input list a whole row and
        // the flow on the canvas, and lowers the flow editor only for what
        // the list cannot give.
        EXPECT_GE(list->Display->height(), rowHeight) << dpi << " " << what;
        expectFlowSeen(what);
        if (form.EditorHeight() < editorHeight) {
            EXPECT_LE(list->Display->height(), rowHeight) << dpi << " " << what;
        }
        EXPECT_EQ(listButtons->verticalScrollBar()->maximum(), 0) << dpi << " " << what;
        const QRect buttonsSeen = listButtons->viewport()->rect();
        for (QPushButton* button : listButtons->widget()->findChildren<QPushButton*>()) {
            const QRect at(button->mapTo(listButtons->viewport(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(buttonsSeen.contains(at))
                << dpi << " " << what << ": " << button->text().toStdString();
        }
    };
    // As the window opens, and with the start item chosen.
    editor->SelectedItem = editor->StartDisplayItem;
    form.TrovekProcessEditor1SelectItem(editor, form.M.TrovekProcess1, true);
    ASSERT_EQ(form.OptionPanels->currentWidget(), form.OptionPanels->PanelSelect);
    expectSeenWhole("the start item");
    // After a run with pictures skipped, every panel in front.
    form.LabelRunSummary->setText(QStringLiteral("44 saved, 2 skipped."));
    form.ButtonRunDetails->setVisible(true);
    for (int i = 0; i < form.OptionPanels->count(); ++i) {
        form.OptionPanels->setCurrentIndex(i);
        expectSeenWhole(form.OptionPanels->currentWidget()->objectName().toStdString());
    }
    QStackedWidget* formats = form.OptionPanels->FormatOptions;
    for (int i = 0; i < formats->count(); ++i) {
        formats->setCurrentIndex(i);
        expectSeenWhole("PanelSaveImage, " + formats->currentWidget()->objectName().toStdString() + " " +
                        static_cast<QGroupBox*>(formats->currentWidget())->title().toStdString());
    }
}

} // namespace

TEST(MainFormScreens, TheWindowFits1366By768At96Dpi) {
    if (!RunTestWithScreens(R"([{"name":"A","width":1366,"height":768,"logicalDpi":96}])", tfEachFontSet))
        return;
    ExpectWindowFitsTheScreen(96, 96);
}

// A desktop panel of 48 pixels at the bottom of the same screen: the option
// panel that does not fit then scrolls, but the list keeps its row.
TEST(MainFormScreens, UnderADesktopPanelTheInputListKeepsARow) {
    if (!RunTestWithScreens(R"([{"name":"A","width":1366,"height":720,"logicalDpi":96}])", tfEachFontSet))
        return;
    ExpectWindowFitsTheScreen(96, 96, prPanelsMayScroll);
}

// The designed window (1920 x 998) scaled down to fit: 1366 / 1920 * 96 = 68.3.
TEST(MainFormScreens, At144DpiA1366By768ScreenShowsTheDesignAt68) {
    if (!RunTestWithScreens(R"([{"name":"A","width":1366,"height":768,"logicalDpi":144}])", tfEachFontSet))
        return;
    ExpectWindowFitsTheScreen(144, 68);
}

TEST(MainFormScreens, At144DpiAFullHdScreenShowsTheDesignAt96) {
    if (!RunTestWithScreens(R"([{"name":"A","width":1920,"height":1080,"logicalDpi":144}])", tfEachFontSet))
        return;
    ExpectWindowFitsTheScreen(144, 96);
}
