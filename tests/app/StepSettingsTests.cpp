/*
 * Tests the settings writers and readers of the step members, which store a member's parameters as
 * named, typed sub-frames of a TStorageStreamFrame. A table of step cases gives, for each member
 * with settings, how to reach it, how to move every stored value off its default, and the exact
 * frame names and types it must write in order. The tests write the defaults and the changed
 * values, read them into a second set of members and write again to compare byte for byte. They
 * also check how reading treats missing, empty, out-of-range and wrongly named frames, and how the
 * EXIF case member stores its date and time and names its cases for each field index.
 */
#include "app/StepMembers.h"
#include "app/StepParameters.h"
#include "app/StepSettings.h"
#include "framework/TrovekProcessStorageStreamFrame.h"

#include <QObject>
#include <functional>
#include <gtest/gtest.h>

namespace {

// One written sub-frame: its ID, its frame type as an int, and its raw bytes; the defaulted ==
// lets whole vectors of records be compared.
struct TFrameRecord {
    QString ID;
    int Type;
    QByteArray Payload;
    bool operator==(const TFrameRecord&) const = default;
};

// Visits the direct sub-frames by index, so comparing the vectors checks the order of writing as
// well as the content.
std::vector<TFrameRecord> Records(TStorageStreamFrame& frame) {
    std::vector<TFrameRecord> records;
    for (int i = 0; i < frame.FrameCount(); ++i) {
        TStorageStreamFrame* sub = frame.Frames(i);
        records.push_back({sub->ID, int(sub->FrameType), sub->GetBytes()});
    }
    return records;
}

// Drops the payloads, so only the layout of names and types is compared.
std::vector<std::pair<QString, int>> NamesAndTypes(TStorageStreamFrame& frame) {
    std::vector<std::pair<QString, int>> result;
    for (const TFrameRecord& r : Records(frame))
        result.emplace_back(r.ID, r.Type);
    return result;
}

// Calls a member's settings writer or reader, whatever kind of member it is.
template <class F> void CallSettings(TTrovekTaskBase* member, TStorageStreamFrame& frame, F pick) {
    // A generic lambda is needed because OnSettingsSave and OnSettingsLoad are reached through
    // TTrovekTask, TTrovekCase or TTrovekResults, each with its own handler type; pick returns a
    // reference to the chosen handler. A failed ASSERT here returns only from the lambda, skipping
    // the call.
    auto call = [&](auto* m) {
        const auto& handler = pick(*m);
        ASSERT_TRUE(handler) << m->TaskName().toStdString();
        EXPECT_TRUE(handler(m, &frame));
    };
    // The three kinds are tried in turn, and a member that is none of them is passed over without
    // any call.
    if (auto* t = qobject_cast<TTrovekTask*>(member))
        call(t);
    else if (auto* c = qobject_cast<TTrovekCase*>(member))
        call(c);
    else if (auto* r = qobject_cast<TTrovekResults*>(member))
        call(r);
}

// Runs the member's writer into frame; pick returns a const reference, so the handler itself is
// used rather than a copy.
void Save(TTrovekTaskBase* member, TStorageStreamFrame& frame) {
    CallSettings(
        member, frame, [](auto& m) -> const auto& { return m.OnSettingsSave; });
}

// Runs the member's reader on frame, with fields set from the sub-frames it finds.
void Load(TTrovekTaskBase* member, TStorageStreamFrame& frame) {
    CallSettings(
        member, frame, [](auto& m) -> const auto& { return m.OnSettingsLoad; });
}

// Gets a member's parameters as P and marks the test failed when ParametersOf gives nullptr.
template <class P> P& Params(TTrovekBase* member) {
    P* p = ParametersOf<P>(member);
    EXPECT_NE(p, nullptr);
    return *p;
}

// Short aliases for the frame types, as ints, so they compare with TFrameRecord::Type.
constexpr int Int = ssftInteger, Float = ssftFloat, Text = ssftText, Date = ssftDateTime;

// One settings-bearing member: its name for messages, a getter for it in a given member set, a
// change that moves every stored value off its default, and the expected (name, type) frames in
// writing order.
struct TStepCase {
    const char* step;
    std::function<TTrovekTaskBase*(const TStepMembers&)> member;
    // Sets every value to something other than its default.
    std::function<void(TTrovekTaskBase*)> change;
    std::vector<std::pair<QString, int>> frames;
};

// Every change must alter each payload, which the reading test requires; so Rotate's value of 0
// and Invert's mix of true and false are each the opposite of, or different from, the defaults.
std::vector<TStepCase> StepCases() {
    return {
        {"Loader",
         [](const TStepMembers& m) { return m.TrovekTask5; },
         [](TTrovekTaskBase* t) { Params<TMyTrovekParametersLoader>(t).ResamplerIndex = 7; },
         {{"Resampler index", Int}}},
        {"Resize",
         [](const TStepMembers& m) { return m.TrovekTask1; },
         [](TTrovekTaskBase* t) {
             auto& p = Params<TMyTrovekParametersResize>(t);
             // Comma expressions put several assignments in one statement; a negative height is
             // included so the round trip covers negative integers.
             p.Width = 640, p.Height = -3, p.KeepAspectRatio = false, p.ResamplerIndex = 13;
         },
         {{"Width", Int}, {"Height", Int}, {"Keep aspect", Int}, {"Resampler index", Int}}},
        {"Rotate",
         [](const TStepMembers& m) { return m.TrovekTask2; },
         [](TTrovekTaskBase* t) { Params<TMyTrovekParametersRotate>(t).RotateAmount = 0; },
         {{"Rotate amount", Int}}},
        {"Flip",
         [](const TStepMembers& m) { return m.TrovekTask4; },
         [](TTrovekTaskBase* t) { Params<TMyTrovekParametersFlip>(t).FlipMode = fmVertical; },
         {{"Flip mode", Int}}},
        {"Lighten/darken",
         [](const TStepMembers& m) { return m.TrovekTask6; },
         [](TTrovekTaskBase* t) {
             auto& p = Params<TMyTrovekParametersLighten>(t);
             // A negative amount and a repeating fraction for gamma, written as an Int and a Float
             // frame.
             p.Amount = -40, p.Gamma = 1.0 / 3.0;
         },
         {{"Amount", Int}, {"Gamma", Float}}},
        {"Invert",
         [](const TStepMembers& m) { return m.TrovekTask7; },
         [](TTrovekTaskBase* t) {
             auto& p = Params<TMyTrovekParametersInvert>(t);
             p.InvertA = true, p.InvertR = false, p.InvertG = false, p.InvertB = false;
         },
         {{"Invert alpha", Int}, {"Invert red", Int}, {"Invert green", Int}, {"Invert blue", Int}}},
        {"Twirl",
         [](const TStepMembers& m) { return m.TrovekTask8; },
         [](TTrovekTaskBase* t) { Params<TMyTrovekParametersTwirl>(t).Amount = -0.0125f; },
         {{"Twirl amount", Float}}},
        {"Bloat",
         [](const TStepMembers& m) { return m.TrovekTask9; },
         [](TTrovekTaskBase* t) { Params<TMyTrovekParametersBloat>(t).Amount = 0.75f; },
         {{"Bloat amount", Float}}},
        {"File name",
         [](const TStepMembers& m) { return m.TrovekTask10; },
         [](TTrovekTaskBase* t) {
             auto& p = Params<TMyTrovekParametersSaveFileName>(t);
             // The template holds a character outside Latin-1 and braces, so the Text frame round
             // trip covers both.
             p.Template = QStringLiteral("{et} – {n}{e}"), p.StartIndexingFrom = 5;
         },
         {{"Template", Text}, {"Start indexing from", Int}}},
        {"EXIF info",
         [](const TStepMembers& m) { return m.TrovekCase2; },
         [](TTrovekTaskBase* t) {
             auto& p = Params<TMyTrovekParametersCaseByEXIF>(t);
             // ValueDate holds just the day at midnight, and ValueTime holds just the time of day,
             // so its Value is the fraction 18.5 / 24; both go into the single "EXIF taken date
             // time" frame listed below.
             p.TypeIndex = 1, p.ValueDate = EncodeDateTime(2019, 3, 12, 0, 0, 0, 0);
             p.ValueTime = TDateTime(EncodeDateTime(1899, 12, 30, 18, 30, 0, 0));
         },
         {{"EXIF field index", Int}, {"EXIF taken date time", Date}}},
        {"Save picture",
         [](const TStepMembers& m) { return m.TrovekResults1; },
         [](TTrovekTaskBase* t) {
             auto& p = Params<TMyTrovekParametersSave>(t);
             p.Format = SaveFormatJPEG2000, p.JPEGQuality = 55, p.JPEGChroma = 3, p.JPEGProgressive = true;
             p.PNGInterlaced = true, p.PNG256 = true, p.BMPRLE = true, p.JPEG2000Quality = 512;
             p.TIFFCompression = 5, p.OutputFolder = QStringLiteral("/srv/Ausgabe ä/");
             p.OutputFolderIsSubFolderOfMyPictures = false, p.DeleteSource = true, p.EXIFOption = eoCreate;
             p.ChangeTitle = p.ChangeAuthor = p.ChangeCopyright = p.ChangeDescription = true;
             p.ChangeComment = p.ChangeSubject = p.ChangeKeywords = true;
             p.Title = QStringLiteral("Titel"), p.Author = QStringLiteral("Zoë"), p.Copyright = QString();
             p.Description = QStringLiteral("Beschreibung"), p.Comment = QStringLiteral("Kommentar");
             p.Subject = QStringLiteral("Thema"), p.Keywords = QStringLiteral("a; b");
         },
         {
             {"Save format", Int},
             {"Save output folder", Text},
             {"Save output folder is a sub-folder of My Pictures", Int},
             {"Delete source file", Int},
             {"JPEG quality", Int},
             {"JPEG chroma subsampling", Int},
             {"JPEG progressive", Int},
             {"PNG interlaced", Int},
             {"PNG 256 colors", Int},
             {"BMP RLE", Int},
             {"JPEG 200 quality", Int},
             {"TIFF compression", Int},
             {"EXIF option", Int},
             {"EXIF change title", Int},
             {"EXIF title", Text},
             {"EXIF change author", Int},
             {"EXIF author", Text},
             {"EXIF change copyright", Int},
             {"EXIF copyright", Text},
             {"EXIF change description", Int},
             {"EXIF description", Text},
             {"EXIF change comment", Int},
             {"EXIF comment", Text},
             {"EXIF change subject", Int},
             {"EXIF subject", Text},
             {"EXIF change keywords", Int},
             {"EXIF keywords", Text},
         }},
    };
}

} // namespace

// Writes each prototype's default settings and checks that the frame names and types match the
// table exactly, in order.
TEST(StepSettings, EachStepWritesItsFramesInOrder) {
    QObject owner;
    const TStepMembers m = CreateStepMembers(&owner);
    for (const TStepCase& c : StepCases()) {
        TStorageStreamFrame frame;
        Save(c.member(m), frame);
        EXPECT_EQ(NamesAndTypes(frame), c.frames) << c.step;
    }
}

// For each case: write the defaults, change the values, write again, require every payload to
// differ, then read the changed frames into a second set of members and require a fresh write to
// give identical records.
TEST(StepSettings, ReadingBackReproducesEveryValue) {
    for (const TStepCase& c : StepCases()) {
        QObject owner;
        // Two member sets under one owner: one to write from, and one that starts at the defaults
        // to read into.
        const TStepMembers written = CreateStepMembers(&owner);
        const TStepMembers fresh = CreateStepMembers(&owner);

        TStorageStreamFrame defaults;
        Save(c.member(written), defaults);
        c.change(c.member(written));
        TStorageStreamFrame changed;
        Save(c.member(written), changed);
        // Every value was changed, so every frame differs from the default one.
        const auto before = Records(defaults), after = Records(changed);
        ASSERT_EQ(before.size(), after.size()) << c.step;
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_NE(before[i].Payload, after[i].Payload) << c.step << " " << after[i].ID.toStdString();

        Load(c.member(fresh), changed);
        TStorageStreamFrame again;
        Save(c.member(fresh), again);
        // Whole records are compared, so IDs, types and payload bytes must all be equal after the
        // read and rewrite.
        EXPECT_EQ(Records(again), after) << c.step;
    }
}

TEST(StepSettings, SaveStepValuesSurviveExactly) {
    QObject owner;
    const TStepMembers a = CreateStepMembers(&owner);
    const TStepMembers b = CreateStepMembers(&owner);
    // The last case is "Save picture", so its change sets the values checked below on member set
    // a.
    StepCases().back().change(a.TrovekResults1);
    TStorageStreamFrame frame;
    Save(a.TrovekResults1, frame);
    Load(b.TrovekResults1, frame);
    const auto& p = Params<TMyTrovekParametersSave>(b.TrovekResults1);
    EXPECT_EQ(p.Format, 30);
    EXPECT_EQ(p.JPEG2000Quality, 512);
    EXPECT_EQ(p.OutputFolder, QStringLiteral("/srv/Ausgabe ä/"));
    EXPECT_FALSE(p.OutputFolderIsSubFolderOfMyPictures);
    EXPECT_EQ(p.EXIFOption, eoCreate);
    EXPECT_TRUE(p.ChangeKeywords);
    EXPECT_EQ(p.Author, QStringLiteral("Zoë"));
    EXPECT_TRUE(p.Copyright.isEmpty());
    EXPECT_EQ(p.Keywords, QStringLiteral("a; b"));
}

// Reading an empty frame sets each field to zero, false or an empty string rather than leaving its
// default: Save Format becomes 0 although a fresh clone starts at 2.
TEST(StepSettings, MissingFramesReadAsZeroNotAsDefaults) {
    QObject owner;
    const TStepMembers m = CreateStepMembers(&owner);
    TStorageStreamFrame empty;
    for (TTrovekTaskBase* member : m.Prototypes())
        if (member->Parameters) Load(member, empty);

    const auto& resize = Params<TMyTrovekParametersResize>(m.TrovekTask1);
    EXPECT_EQ(resize.Width, 0);
    EXPECT_EQ(resize.Height, 0);
    EXPECT_FALSE(resize.KeepAspectRatio);
    EXPECT_EQ(resize.ResamplerIndex, 0);
    EXPECT_EQ(Params<TMyTrovekParametersLoader>(m.TrovekTask5).ResamplerIndex, 0);
    EXPECT_EQ(Params<TMyTrovekParametersRotate>(m.TrovekTask2).RotateAmount, 0);
    EXPECT_EQ(Params<TMyTrovekParametersLighten>(m.TrovekTask6).Gamma, 0.0);
    EXPECT_FALSE(Params<TMyTrovekParametersInvert>(m.TrovekTask7).InvertR);
    EXPECT_EQ(Params<TMyTrovekParametersTwirl>(m.TrovekTask8).Amount, 0.0f);
    EXPECT_TRUE(Params<TMyTrovekParametersSaveFileName>(m.TrovekTask10).Template.isEmpty());
    const auto& save = Params<TMyTrovekParametersSave>(m.TrovekResults1);
    EXPECT_EQ(save.Format, 0);
    EXPECT_EQ(save.JPEGQuality, 0);
    EXPECT_TRUE(save.OutputFolder.isEmpty());
    EXPECT_FALSE(save.OutputFolderIsSubFolderOfMyPictures);
    EXPECT_TRUE(save.Copyright.isEmpty());
    // A missing date frame is the zero date-time.
    const auto& exif = Params<TMyTrovekParametersCaseByEXIF>(m.TrovekCase2);
    EXPECT_EQ(exif.TypeIndex, 0);
    EXPECT_EQ(exif.ValueDate.Value, 0.0);
    EXPECT_EQ(exif.ValueTime.Value, 0.0);

    // One that is there but empty reads as 1 January 2000.
    TStorageStreamFrame emptyDate;
    // A frame that is present but has no payload reads as a set date, unlike the absent frame
    // above, which gave a zero Value.
    emptyDate.AddFrame(QStringLiteral("EXIF taken date time"));
    Load(m.TrovekCase2, emptyDate);
    EXPECT_EQ(exif.ValueDate, EncodeDateTime(2000, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(exif.ValueTime.Value, 0.0);
}

// Integer frames are taken as written, except that the enum fields keep only the low byte: 0x107
// gives flip mode 7, and 0x102 gives 2, which the test expects to be eoCreate.
TEST(StepSettings, StoredValuesAreNotRangeChecked) {
    QObject owner;
    const TStepMembers m = CreateStepMembers(&owner);
    TStorageStreamFrame flip;
    flip.AddFrame(QStringLiteral("Flip mode"))->SetInteger32(0x107);
    Load(m.TrovekTask4, flip);
    EXPECT_EQ(int(Params<TMyTrovekParametersFlip>(m.TrovekTask4).FlipMode), 7);

    TStorageStreamFrame save;
    save.AddFrame(QStringLiteral("EXIF option"))->SetInteger32(0x102);
    // A nonzero value such as -5 reads as true for a boolean field.
    save.AddFrame(QStringLiteral("Delete source file"))->SetInteger32(-5);
    save.AddFrame(QStringLiteral("TIFF compression"))->SetInteger32(99);
    // Only the exact, case-sensitive name counts.
    save.AddFrame(QStringLiteral("jpeg quality"))->SetInteger32(50);
    // The lowercase "jpeg quality" frame is ignored, so JPEGQuality reads as 0 from its missing
    // frame, not 50.
    Load(m.TrovekResults1, save);
    const auto& p = Params<TMyTrovekParametersSave>(m.TrovekResults1);
    EXPECT_EQ(p.EXIFOption, eoCreate);
    EXPECT_TRUE(p.DeleteSource);
    EXPECT_EQ(p.TIFFCompression, 99);
    EXPECT_EQ(p.JPEGQuality, 0);
}

// Writes one date and time for each field index, then checks the text stored in the frame, the
// split on reading, and the case names that depend on the index.
TEST(StepSettings, ExifInfoSplitsItsDateTimeAndNamesItsCases) {
    QObject owner;
    const TStepMembers m = CreateStepMembers(&owner);
    auto& written = Params<TMyTrovekParametersCaseByEXIF>(m.TrovekCase2);
    written.ValueDate = EncodeDateTime(2019, 3, 12, 0, 0, 0, 0);
    // ValueTime is the difference between the full moment and its midnight, that is 18.5 / 24, or
    // about 0.770833 of a day.
    written.ValueTime = TDateTime(EncodeDateTime(2019, 3, 12, 18, 30, 0, 0).Value - written.ValueDate.Value);

    struct Case {
        int typeIndex;
        QStringList names;
    } cases[] = {
        {0,
         {"Photo taken earlier then specified date time", "Photo taken later then specified date time",
          "No date time specified in picture"}},
        {1, {"Flash fired", "Flash not fired", "No flash fired information specified in picture"}},
        {2, {}},
        {-1, {}},
    };
    // Index 0 gives the date cases and 1 the flash cases; 2 and -1 give an empty list, yet each is
    // written and read back unchanged.
    for (const auto& c : cases) {
        written.TypeIndex = c.typeIndex;
        TStorageStreamFrame frame;
        Save(m.TrovekCase2, frame);
        // Bytes 1 to 23 of the frame, past its first byte, hold the date and the time joined into
        // one text with milliseconds.
        EXPECT_EQ(frame.FindFrame(QStringLiteral("EXIF taken date time"))->GetBytes().mid(1, 23),
                  QByteArray("2019-03-12T18:30:00.000"));

        // A new member set for each case, so each read starts from defaults rather than from the
        // previous case.
        const TStepMembers fresh = CreateStepMembers(&owner);
        Load(fresh.TrovekCase2, frame);
        const auto& read = Params<TMyTrovekParametersCaseByEXIF>(fresh.TrovekCase2);
        EXPECT_EQ(read.TypeIndex, c.typeIndex);
        EXPECT_EQ(read.ValueDate, EncodeDateTime(2019, 3, 12, 0, 0, 0, 0));
        // EXPECT_NEAR is used because the time part comes from subtracting doubles and is not
        // exact.
        EXPECT_NEAR(read.ValueTime.Value, 18.5 / 24, 1e-9);
        EXPECT_EQ(fresh.TrovekCase2->CaseNames(), c.names) << c.typeIndex;
        EXPECT_EQ(fresh.TrovekCase2->CaseCount(), 3) << "the number of cases stays";
    }
}
