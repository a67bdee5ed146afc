/*
 * Builds the presets that ship with the program and writes each one to a file. Each writer makes a
 * TFlow, whose own set of step members supplies the prototypes. Clones of those prototypes are
 * placed on the editor grid, given parameters, and linked from the start item onward with
 * AddNextTask or a case's outputs. The flow is then written through the preset writer.
 * WriteShippedPresets names the four files from the preset names and calls the writers in turn, so
 * a failure raises only after the earlier files are already on disk.
 */
#include "app/ShippedPresets.h"

#include "app/MainSettings.h"
#include "app/StepMembers.h"
#include "app/StepParameters.h"
#include "framework/TrovekProcessEditor.h"
#include "framework/TrovekProcessPresetFile.h"
#include "imaging/Kernels.h"
#include "platform/Exceptions.h"

#include <QDateTime>
#include <QObject>

namespace {

constexpr int CubicKernel = 4;

// One flow under construction: members are cloned from the prototypes and
// placed left to right, one column per step.
class TFlow {
public:
    // FOwner is declared before FMembers, so it already exists when its address is handed to
    // CreateStepMembers. Members are destroyed in reverse order, so FMembers goes before its
    // owner.
    TFlow() : FMembers(CreateStepMembers(&FOwner)) {}
    // Add appends every clone to the run chain of this flow's process member, and that chain is
    // emptied here before the members themselves go.
    ~TFlow() { FMembers.TrovekProcess1->ClearRunChain(); }
    const TStepMembers& M() const { return FMembers; }

    // The start item, left of the first column.
    // Rows are 75 pixels apart, so that a flow fits a low editor.
    void PlaceStart(float row) {
        FMembers.TrovekProcess1->DisplayItemPositionX = 10.0f;
        FMembers.TrovekProcess1->DisplayItemPositionY = 20.0f + row * 75.0f;
    }
    // Column 0 lands at x 140 and each further column sits 130 pixels to the right, so column 4 is
    // at 660. The default row 0.5 gives y 57.5, while rows 0 and 1 give 20 and 95, as the date
    // flow uses for its two Save members.
    template <class T> T* Add(T* prototype, int column, float row = 0.5f) {
        T* member = prototype->Clone();
        // Each clone gets a fresh chain identity, so clones of one prototype, such as the two Save
        // members of the date flow, stay distinct from each other and from the prototype.
        member->IDChain = QUuid::createUuid();
        member->DisplayItemPositionX = float(140 + column * 130);
        member->DisplayItemPositionY = 20.0f + row * 75.0f;
        FMembers.TrovekProcess1->RunChainMembers.append(member);
        return member;
    }
    void Write(const QString& fileName, const QString& name, const QString& description) {
        TPresetInfo info;
        info.PresetName = name;
        info.Author = QString::fromLatin1(TrovekProcessMakerName);
        // The time is fixed, so every write of a preset carries the same creation stamp.
        info.DateTimeCreated = TDateTime::FromQDateTime(QDateTime(QDate(2026, 12, 1), QTime(12, 0)));
        info.Description = description;
        // Raising here means a shipped preset that could not be written is never left missing
        // without notice.
        if (!SavePresetToFile(fileName, info, *FMembers.TrovekProcess1, 1.0f))
            throw Exception(QStringLiteral("Cannot write the preset \"%1\".").arg(fileName));
    }

private:
    QObject FOwner;
    TStepMembers FMembers;
};

// Every shipped save writes under the Pictures folder and transfers the metadata. The parameters
// are returned so callers can set the quality or override the metadata option, as the thumbnails
// flow does.
TMyTrovekParametersSave* SaveInto(TTrovekBase* save, const QString& folder, int format) {
    auto* p = ParametersOf<TMyTrovekParametersSave>(save);
    p->Format = format;
    p->OutputFolder = folder;
    p->OutputFolderIsSubFolderOfMyPictures = true;
    p->EXIFOption = eoTransfer;
    return p;
}

void Resize(TTrovekBase* resize, int width, int height) {
    auto* p = ParametersOf<TMyTrovekParametersResize>(resize);
    p->Width = width;
    p->Height = height;
    // With the aspect ratio kept, the width and height act as a bound rather than an exact size.
    p->KeepAspectRatio = true;
    p->ResamplerIndex = PreviewKernelIndex;
}

// Loader, Resize to at most 1024 pixels, turned upright by the EXIF data,
// renamed and saved as JPEG with the metadata.
void WriteDemo(const QString& fileName) {
    TFlow flow;
    const TStepMembers& m = flow.M();
    flow.PlaceStart(0.5f);
    auto* loader = flow.Add(m.TrovekTask5, 0);
    ParametersOf<TMyTrovekParametersLoader>(loader)->ResamplerIndex = CubicKernel;
    auto* resize = flow.Add(m.TrovekTask1, 1);
    Resize(resize, 1024, 1024);
    auto* rotate = flow.Add(m.TrovekTask2, 2);
    ParametersOf<TMyTrovekParametersRotate>(rotate)->RotateAmount = 0;
    auto* name = flow.Add(m.TrovekTask10, 3);
    ParametersOf<TMyTrovekParametersSaveFileName>(name)->Template = QStringLiteral("{o} demo{e}");
    auto* save = flow.Add(m.TrovekResults1, 4);
    SaveInto(save, QStringLiteral("Pellatrix Output/Demo/"), SaveFormatJPEG)->JPEGQuality = 90;
    // The links follow column order, so here Resize runs before Rotate, the reverse of the order
    // in UprightResized.
    m.TrovekProcess1->AddNextTask(loader);
    loader->AddNextTask(resize);
    resize->AddNextTask(rotate);
    rotate->AddNextTask(name);
    name->AddNextTask(save);
    flow.Write(fileName, QString::fromLatin1(DemoPresetName),
               QStringLiteral("Pictures of at most 1024 pixels, upright, as JPEG with their EXIF data."));
}

// The start of the everyday flows: Loader, Rotate by the EXIF data and
// Resize to at most size pixels; gives the Resize member.
TTrovekTask* UprightResized(TFlow& flow, int size) {
    const TStepMembers& m = flow.M();
    flow.PlaceStart(0.5f);
    auto* loader = flow.Add(m.TrovekTask5, 0);
    auto* rotate = flow.Add(m.TrovekTask2, 1);
    ParametersOf<TMyTrovekParametersRotate>(rotate)->RotateAmount = 0;
    auto* resize = flow.Add(m.TrovekTask1, 2);
    Resize(resize, size, size);
    m.TrovekProcess1->AddNextTask(loader);
    loader->AddNextTask(rotate);
    rotate->AddNextTask(resize);
    return resize;
}

// Web-size JPEG files that keep their metadata.
void WriteWebSize(const QString& fileName) {
    TFlow flow;
    TTrovekTask* resize = UprightResized(flow, 1600);
    // Column 3 is free because UprightResized already used columns 0 to 2.
    auto* save = flow.Add(flow.M().TrovekResults1, 3);
    TMyTrovekParametersSave* p = SaveInto(save, QStringLiteral("Pellatrix Output/Web/"), SaveFormatJPEG);
    p->JPEGQuality = 85;
    p->JPEGProgressive = true;
    resize->AddNextTask(save);
    flow.Write(
        fileName, QStringLiteral("Web-size JPEG (EXIF kept)"),
        QStringLiteral("Upright JPEG files of at most 1600 pixels, quality 85, with their EXIF data."));
}

// Small PNG thumbnails.
void WriteThumbnails(const QString& fileName) {
    TFlow flow;
    TTrovekTask* resize = UprightResized(flow, 256);
    auto* name = flow.Add(flow.M().TrovekTask10, 3);
    ParametersOf<TMyTrovekParametersSaveFileName>(name)->Template = QStringLiteral("{o} thumbnail{e}");
    auto* save = flow.Add(flow.M().TrovekResults1, 4);
    // This overrides the metadata transfer that SaveInto set, so the thumbnails are saved without
    // it.
    SaveInto(save, QStringLiteral("Pellatrix Output/Thumbnails/"), SaveFormatPNG)->EXIFOption = eoNo;
    resize->AddNextTask(name);
    name->AddNextTask(save);
    flow.Write(fileName, QStringLiteral("PNG thumbnails"),
               QStringLiteral("Upright PNG thumbnails of at most 256 pixels."));
}

// Pictures taken before 2020 into one folder, the others into another.
void WriteSortByDate(const QString& fileName) {
    TFlow flow;
    const TStepMembers& m = flow.M();
    flow.PlaceStart(0.5f);
    auto* loader = flow.Add(m.TrovekTask5, 0);
    auto* byDate = flow.Add(m.TrovekCase2, 1);
    auto* limit = ParametersOf<TMyTrovekParametersCaseByEXIF>(byDate);
    limit->TypeIndex = 0;
    limit->ValueDate = TDateTime::FromQDateTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
    limit->ValueTime = TDateTime(0.0);
    // Both Save members sit in column 3, on rows 0 and 1, which leaves column 2 empty.
    auto* earlier = flow.Add(m.TrovekResults1, 3, 0);
    SaveInto(earlier, QStringLiteral("Pellatrix Output/Taken before 2020/"), SaveFormatJPEG)->JPEGQuality =
        95;
    auto* later = flow.Add(m.TrovekResults1, 3, 1);
    SaveInto(later, QStringLiteral("Pellatrix Output/Taken in 2020 or later, or undated/"), SaveFormatJPEG)
        ->JPEGQuality = 95;
    m.TrovekProcess1->AddNextTask(loader);
    loader->AddNextTask(byDate);
    // Output 0 goes to the first folder. Outputs 1 and 2 share the other Save member, so the
    // pictures of both of those cases end up in the same folder.
    byDate->OutputCases[0].append(earlier);
    byDate->OutputCases[1].append(later);
    byDate->OutputCases[2].append(later);
    flow.Write(
        fileName, QStringLiteral("Sort by date taken"),
        QStringLiteral("JPEG copies sorted by the EXIF date taken: before 2020, or later and undated."));
}

} // namespace

QStringList WriteShippedPresets(const QString& folder) {
    // A folder given as "out" becomes "out/", and one already ending in "/" is kept as it is.
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    const auto path = [&](const QString& name) {
        return base + PresetNameToFileName(name) + QStringLiteral(".tpcf");
    };
    // The order of this list must match the writers below: files[0] receives the demo and files[3]
    // the date flow.
    const QStringList files = {
        path(QString::fromLatin1(DemoPresetName)), path(QStringLiteral("Web-size JPEG (EXIF kept)")),
        path(QStringLiteral("PNG thumbnails")), path(QStringLiteral("Sort by date taken"))};
    WriteDemo(files[0]);
    WriteWebSize(files[1]);
    WriteThumbnails(files[2]);
    WriteSortByDate(files[3]);
    return files;
}
