/*
 * Tests that a process's run chain survives a round trip through a preset. The run chain is its
 * linked tasks, cases and results, with their positions and settings events. TFlowFixture holds a
 * process and one prototype per member kind, all owned by a window object. It builds a five-member
 * flow, writes it to bytes or a file, and prints everything a preset restores as text. Most tests
 * compare that text before and after a write, a clear and a read. Hand-built records check the
 * exact byte layout, and altered presets check which inputs are refused and that a refused read
 * leaves the flow untouched.
 */
#include "TestSupport.h"
#include "framework/TrovekProcessPresetFile.h"
#include "framework/TrovekProcessReadMemoryStream.h"
#include "framework/TrovekProcessStorageStream.h"
#include "platform/GuidText.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Parameters of the fake steps: what their settings events write and read.
class TFakeParameters : public TTrovekParametersBase {
public:
    int Width = 0;
    QString Name;
    float Amount = 0.0f;
    // Copies all three fields through the copy constructor, so a cloned member starts with its
    // prototype's values.
    std::unique_ptr<TTrovekParametersBase> Clone() const override {
        return std::make_unique<TFakeParameters>(*this);
    }
};

// Unchecked downcast: the member's Parameters must hold a TFakeParameters, which Prototype sets
// for each prototype and clones copy.
TFakeParameters& Params(TTrovekBase* member) {
    return static_cast<TFakeParameters&>(*member->Parameters);
}

// Writes three child frames in a fixed order; the golden test expects exactly Width, Name, Amount
// as types 7, 1 and 8.
void SaveParams(TTrovekBase* member, TStorageStreamFrame* frame) {
    frame->AddFrame(QStringLiteral("Width"))->SetInteger32(Params(member).Width);
    frame->AddFrame(QStringLiteral("Name"))->SetText(Params(member).Name);
    frame->AddFrame(QStringLiteral("Amount"))->SetFloat32(Params(member).Amount);
}

// Reads the fields by frame name. A Name of "boom" throws only after all three fields are already
// set, so a load fails part-way through a member's settings.
void LoadParams(TTrovekBase* member, TStorageStreamFrame* frame) {
    Params(member).Width = frame->GetInteger32(QStringLiteral("Width"));
    Params(member).Name = frame->GetText(QStringLiteral("Name"));
    Params(member).Amount = frame->GetFloat32(QStringLiteral("Amount"));
    if (Params(member).Name == QLatin1String("boom"))
        throw EInvalidOperation(QStringLiteral("settings refused"));
}

// Fixed kind GUIDs; written presets name member frames by these, and loading picks the prototype
// by them.
const QUuid ProcessKind = StringToGUID(QStringLiteral("{11111111-0000-0000-0000-000000000001}"));
const QUuid ResizeKind = StringToGUID(QStringLiteral("{22222222-0000-0000-0000-000000000002}"));
const QUuid RotateKind = StringToGUID(QStringLiteral("{33333333-0000-0000-0000-000000000003}"));
const QUuid BranchKind = StringToGUID(QStringLiteral("{44444444-0000-0000-0000-000000000004}"));
const QUuid SaveKind = StringToGUID(QStringLiteral("{55555555-0000-0000-0000-000000000005}"));

// Pads n to twelve decimal digits as the last GUID group, so Chain(4) ends in "-000000000004}" and
// Chain(99) in "-000000000099}".
QUuid Chain(int n) {
    return StringToGUID(QStringLiteral("{C0000000-0000-0000-0000-%1}").arg(n, 12, 10, QChar('0')));
}

// A process with fake prototypes of every kind, as a host window would own them.
class TFlowFixture {
public:
    // The process's own settings events store one integer, RootSetting, in a "Root" frame, so a
    // round trip checks that the root's settings are restored too.
    TFlowFixture() {
        Process.SetIDGuid(ProcessKind);
        Process.SetOutputClass(&QObject::staticMetaObject);
        Process.OnSettingsSave = [this](TTrovekProcess*, TStorageStreamFrame* f) {
            f->AddFrame(QStringLiteral("Root"))->SetInteger32(RootSetting);
            return true;
        };
        Process.OnSettingsLoad = [this](TTrovekProcess*, TStorageStreamFrame* f) {
            RootSetting = f->GetInteger32(QStringLiteral("Root"));
            return true;
        };
        // Prototypes are children of Window but are not added to the run chain; clones of them
        // become the flow's members.
        Resize = Prototype(new TTrovekTask(&Window), ResizeKind);
        Rotate = Prototype(new TTrovekTask(&Window), RotateKind);
        Branch = Prototype(new TTrovekCase(&Window), BranchKind);
        Save = Prototype(new TTrovekResults(&Window), SaveKind);
        // A results member gets no output class, so nothing can follow it; the bad-preset test
        // relies on a link leading from one being refused.
        Save->SetOutputClass(nullptr);
        for (TTrovekTask* t : {Resize, Rotate}) {
            // The comma operator runs the void SaveParams or LoadParams and then yields true, the
            // event's success result.
            t->OnSettingsSave = [](TTrovekTask* s, TStorageStreamFrame* f) { return SaveParams(s, f), true; };
            t->OnSettingsLoad = [](TTrovekTask* s, TStorageStreamFrame* f) { return LoadParams(s, f), true; };
        }
        Branch->OnSettingsSave = [](TTrovekCase* s, TStorageStreamFrame* f) {
            return SaveParams(s, f), true;
        };
        Branch->OnSettingsLoad = [](TTrovekCase* s, TStorageStreamFrame* f) {
            return LoadParams(s, f), true;
        };
        Save->OnSettingsSave = [](TTrovekResults* s, TStorageStreamFrame* f) {
            return SaveParams(s, f), true;
        };
        Save->OnSettingsLoad = [](TTrovekResults* s, TStorageStreamFrame* f) {
            return LoadParams(s, f), true;
        };
    }

    // Gives a member its kind, QObject input and output classes, fresh fake parameters and the
    // process as parent process. Each prototype must pass through here before Add clones it.
    template <class T> T* Prototype(T* member, const QUuid& kind) {
        member->SetIDGuid(kind);
        member->SetInputClass(&QObject::staticMetaObject);
        member->SetOutputClass(&QObject::staticMetaObject);
        member->Parameters = std::make_unique<TFakeParameters>();
        member->SetParentProcess(&Process);
        return member;
    }

    // Clones a prototype into the run chain with distinct settings. Name becomes "member <chain>"
    // and Amount 0.25 times chain, so chain 3 gets "member 3" and 0.75. The clone is only
    // appended; it has no links until AddNextTask or AddCaseTask is called.
    template <class T> T* Add(T* prototype, int chain, float x, float y, int width = 0) {
        T* clone = prototype->Clone();
        clone->IDChain = Chain(chain);
        clone->DisplayItemPositionX = x;
        clone->DisplayItemPositionY = y;
        Params(clone).Width = width;
        Params(clone).Name = QStringLiteral("member %1").arg(chain);
        Params(clone).Amount = 0.25f * float(chain);
        Process.RunChainMembers.append(clone);
        return clone;
    }

    // process -> A, A2; A -> B (case); B case 0 -> C, case 1 -> R; C -> R. The
    // members are created in the order a preset lists them: tasks, cases, results.
    void BuildFlow() {
        // Sets every root value a preset keeps, so Describe shows non-default values after a
        // reload.
        Process.IDChain = Chain(99);
        Process.DisplayItemPositionX = 4;
        Process.DisplayItemPositionY = 6;
        RootSetting = 17;
        // Chain numbers are deliberately out of creation order (1, 2, 4, 3, 5). Describe lists
        // members in run-chain order, and a reload rebuilds that order from the groups, so the
        // order here must already be tasks, then cases, then results.
        auto* a = Add(Resize, 1, 30, 40, 640);
        auto* a2 = Add(Resize, 2, 33.5f, 90, 320);
        auto* c = Add(Rotate, 4, 90, 20);
        auto* b = Add(Branch, 3, 60, 40);
        auto* r = Add(Save, 5, 120, 40);
        // Both resize steps hang off the root, so the root's Connections frame has two lines.
        Process.AddNextTask(a);
        Process.AddNextTask(a2);
        a->AddNextTask(b);
        b->AddCaseTask(0, c);
        b->AddCaseTask(1, r);
        c->AddNextTask(r);
    }

    // Clears everything a preset restores.
    void Forget() {
        // Resets the root's chain and setting as well as the members, so a matching Describe after
        // a load proves that the load restored them.
        Process.ClearRunChain();
        Process.IDChain = QUuid();
        RootSetting = 0;
    }

    QByteArray Write(float scale = 1.0f) {
        TMemoryStream out;
        // EXPECT rather than ASSERT, since an ASSERT cannot return from a function that returns a
        // value; a failed write still hands back whatever bytes were produced.
        EXPECT_TRUE(WritePresetStream(Info(), out, Process, scale));
        // Copies the written bytes out of the memory stream before it is destroyed at the end of
        // the function.
        return QByteArray(static_cast<const char*>(out.Memory()), qsizetype(out.Size()));
    }

    bool Read(const QByteArray& bytes, TPresetInfo* info = nullptr, float scale = 1.0f) {
        // The stream reads bytes in place, so the array must outlive the read; info may be null
        // when the header is not wanted.
        TReadMemoryStream in(bytes.constData(), bytes.size());
        return ReadPresetStream(info, in, Process, scale);
    }

    static TPresetInfo Info() {
        TPresetInfo info;
        info.PresetName = QStringLiteral("Demo");
        info.Tags = QStringLiteral("t");
        info.Author = QStringLiteral("Kelvane");
        info.URL = QStringLiteral("u");
        // The 45 milliseconds appear as ".045" in the golden date frame, so the date round trip
        // keeps milliseconds.
        info.DateTimeCreated = EncodeDateTime(2019, 3, 5, 7, 8, 9, 45);
        info.Description = QStringLiteral("d");
        return info;
    }

    // Everything a preset keeps, as text.
    QString Describe() const {
        // mid(25, 12) takes the last twelve hex digits of a braced GUID, so Chain(4) prints as
        // "000000000004". Lists print comma-joined in link order.
        auto chains = [](const TTrovekTaskList& list) {
            QStringList ids;
            for (const TTrovekTaskBase* m : list)
                ids << GUIDToString(m->IDChain).mid(25, 12);
            return ids.join(QLatin1Char(','));
        };
        // The root line shows the root's chain, position, setting and direct followers.
        QStringList lines{QStringLiteral("root %1 %2,%3 setting %4 -> %5")
                              .arg(GUIDToString(Process.IDChain))
                              .arg(Process.DisplayItemPositionX)
                              .arg(Process.DisplayItemPositionY)
                              .arg(RootSetting)
                              .arg(chains(Process.NextTasks))};
        // One line per member, in run-chain order, so any change of order, kind, chain, position,
        // settings or links changes the text.
        for (const TTrovekTaskBase* m : Process.RunChainMembers) {
            QString line = QStringLiteral("%1 %2 %3,%4 [%5 %6 %7] -> %8")
                               .arg(m->ID(), GUIDToString(m->IDChain))
                               .arg(m->DisplayItemPositionX)
                               .arg(m->DisplayItemPositionY)
                               .arg(Params(const_cast<TTrovekTaskBase*>(m)).Width)
                               .arg(Params(const_cast<TTrovekTaskBase*>(m)).Name)
                               .arg(Params(const_cast<TTrovekTaskBase*>(m)).Amount)
                               .arg(chains(m->NextTasks));
            // Only case members get per-case lists, as " case0:..." and " case1:...".
            if (auto* branch = qobject_cast<const TTrovekCase*>(m))
                for (int i = 0; i < branch->CaseCount(); ++i)
                    line += QStringLiteral(" case%1:%2").arg(i).arg(chains(branch->OutputCases[i]));
            lines << line;
        }
        return lines.join(QLatin1Char('\n'));
    }

    // Window is declared before Process because Process is built with &Window as its parent;
    // members are set in that order, and Process is destroyed first.
    QObject Window;
    TTrovekProcess Process{&Window};
    TTrovekTask* Resize;
    TTrovekTask* Rotate;
    TTrovekCase* Branch;
    TTrovekResults* Save;
    // Stands in for the root's own settings, which the process events save and load.
    int RootSetting = 0;
};

// ---- hand-built storage records

QByteArray Int64LE(int64_t v) {
    // Copies the host's bytes, which match the little-endian storage layout on a little-endian
    // machine; the same holds for the two helpers below.
    return QByteArray(reinterpret_cast<const char*>(&v), 8);
}
QByteArray Int32LE(int32_t v) {
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}
QByteArray Float32LE(float v) {
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}

// Low byte first, one 16-bit unit per QChar, with no terminator.
QByteArray Utf16(const QString& s) {
    QByteArray b;
    for (QChar c : s)
        b += char(c.unicode() & 0xFF), b += char(c.unicode() >> 8);
    return b;
}

QByteArray Text(const QString& s) {
    // A text payload: three lead bytes, the UTF-16 units of the string, then two zero bytes.
    return Hex("01 FF FE") + Utf16(s) + Hex("00 00");
}

// A frame record: name, size, flags, type, sub-frames size, payload, sub-frames.
QByteArray Record(const QString& name, int type, const QByteArray& payload,
                  const QList<QByteArray>& children = {}) {
    // The children are concatenated into one block, which is empty when there are none.
    const QByteArray kids = children.isEmpty() ? QByteArray() : QByteArray(children.join());
    // The size covers the payload, plus an eight-byte sub-frames size and the children when there
    // are any. Width(640) gives 4; an empty group gives 0.
    const int64_t size = payload.size() + (kids.isEmpty() ? 0 : 8 + kids.size());
    return Utf16(name) + Hex("0000") + Int64LE(size) + (kids.isEmpty() ? Hex("0000") : Hex("0200")) +
           char(type) + (kids.isEmpty() ? QByteArray() : Int64LE(kids.size())) + payload + kids;
}

// Storage bytes: "KTSF", the four-character ID, four fixed bytes, then the body size as eight
// bytes at offset 12, followed by the frames.
QByteArray Storage(const QString& id, const QList<QByteArray>& frames) {
    const QByteArray body = frames.join();
    return QByteArray("KTSF") + id.toLatin1() + Hex("01 00 0000") + Int64LE(body.size()) + body;
}

// Loads a written preset into a storage, changes it and writes it again.
QByteArray Changed(const QByteArray& preset, const std::function<void(TStorageStream&)>& change) {
    // Unbuffered load and save, so the round trip through TStorageStream changes only what the
    // callback alters; the storage ID TPCF must match or the load fails.
    TStorageStream s(QStringLiteral("TPCF"));
    TReadMemoryStream in(preset.constData(), preset.size());
    EXPECT_EQ(s.LoadFromStream(in, false), ssrOK);
    change(s);
    TMemoryStream out;
    EXPECT_EQ(s.SaveToStream(out, false), ssrOK);
    return QByteArray(static_cast<const char*>(out.Memory()), qsizetype(out.Size()));
}

// Returns the index-th child of a top-level group such as "Tasks" or "Connections".
TStorageStreamFrame* Sub(TStorageStream& s, const QString& group, int index) {
    return s.FindFrame(group)->Frames(index);
}

void SetLines(TStorageStreamFrame* f, const QByteArray& lines) {
    // Lines are stored as raw bytes in a text-typed frame, as in the golden layout of Connections.
    f->SetBytes(lines);
    f->FrameType = ssftText;
}

} // namespace

// Pins the exact written bytes for a root with one task, then reads those same bytes back.
TEST(PresetFile, GoldenPresetOfRootAndOneTask) {
    TFlowFixture fx;
    fx.Process.IDChain = Chain(99);
    fx.Process.DisplayItemPositionX = 10;
    fx.Process.DisplayItemPositionY = 20;
    // With no root settings event, the Main process frame holds only ID, IDChain and the two
    // positions.
    fx.Process.OnSettingsSave = nullptr;
    auto* task = fx.Add(fx.Resize, 1, 100.5f, 50, 640);
    fx.Process.AddNextTask(task);

    const QString processChain = GUIDToString(Chain(99)), taskChain = GUIDToString(Chain(1));
    auto position = [](float x, float y) {
        return QList<QByteArray>{Record(QStringLiteral("DisplayItemPositionX"), 8, Float32LE(x)),
                                 Record(QStringLiteral("DisplayItemPositionY"), 8, Float32LE(y))};
    };
    // Groups appear in a fixed order: the six header frames, Main process, Tasks, Cases, Results,
    // Connections and Case connections. Each member frame is named by its kind GUID and holds
    // IDChain, the positions, then its own settings frames.
    const QByteArray expected =
        Storage(QStringLiteral("TPCF"),
                {Record(QStringLiteral("Preset name"), 1, Text(QStringLiteral("Demo"))),
                 Record(QStringLiteral("Tags"), 1, Text(QStringLiteral("t"))),
                 Record(QStringLiteral("Author"), 1, Text(QStringLiteral("Kelvane"))),
                 Record(QStringLiteral("Author URL"), 1, Text(QStringLiteral("u"))),
                 Record(QStringLiteral("Date time"), 9, '\0' + QByteArray("2019-03-05T07:08:09.045") + '\0'),
                 Record(QStringLiteral("Description"), 1, Text(QStringLiteral("d"))),
                 Record(QStringLiteral("Main process"), 0, {},
                        QList<QByteArray>{Record(QStringLiteral("ID"), 1, Text(GUIDToString(ProcessKind))),
                                          Record(QStringLiteral("IDChain"), 1, Text(processChain))} +
                            position(10, 20)),
                 Record(QStringLiteral("Tasks"), 0, {},
                        {Record(GUIDToString(ResizeKind), 0, {},
                                QList<QByteArray>{Record(QStringLiteral("IDChain"), 1, Text(taskChain))} +
                                    position(100.5f, 50) +
                                    QList<QByteArray>{
                                        Record(QStringLiteral("Width"), 7, Int32LE(640)),
                                        Record(QStringLiteral("Name"), 1, Text(QStringLiteral("member 1"))),
                                        Record(QStringLiteral("Amount"), 8, Float32LE(0.25f))})}),
                 Record(QStringLiteral("Cases"), 0, {}), Record(QStringLiteral("Results"), 0, {}),
                 Record(QStringLiteral("Connections"), 0, {},
                        {Record(processChain, 1, taskChain.toLatin1() + "\r\n")}),
                 Record(QStringLiteral("Case connections"), 0, {})});

    // Comparing hex text makes a mismatch show as a readable byte diff.
    EXPECT_EQ(fx.Write().toHex(' '), expected.toHex(' '));

    // Clears the members before reading, so the read must rebuild the one task from the hand-built
    // bytes.
    fx.Process.ClearRunChain();
    TPresetInfo info;
    ASSERT_TRUE(fx.Read(expected, &info));
    EXPECT_EQ(info.PresetName, QStringLiteral("Demo"));
    EXPECT_EQ(info.DateTimeCreated, TFlowFixture::Info().DateTimeCreated);
    ASSERT_EQ(fx.Process.RunChainMembers.size(), 1);
    // The only member is the root's only follower, so both lists must be equal.
    EXPECT_EQ(fx.Process.NextTasks, fx.Process.RunChainMembers);
    EXPECT_EQ(Params(fx.Process.RunChainMembers[0]).Width, 640);
}

TEST(PresetFile, SaveClearLoadGivesTheSameFlow) {
    TTestHome home;
    TFlowFixture fx;
    fx.BuildFlow();
    const QString before = fx.Describe();
    const QString file = home.File(QStringLiteral("flow.tpcf"));
    // Writes through a real file, which SaveClearLoad then reads back by name.
    ASSERT_TRUE(SavePresetToFile(file, TFlowFixture::Info(), fx.Process, 1.0f));

    // Clears members, root chain and root setting, so everything Describe compares must come from
    // the file.
    fx.Forget();
    TPresetInfo info;
    ASSERT_TRUE(LoadPresetFromFile(file, &info, fx.Process, 1.0f));
    EXPECT_EQ(fx.Describe().toStdString(), before.toStdString());
    // A load also fills in the file name, which is not stored in the preset.
    EXPECT_EQ(info.FileName, file);
    EXPECT_EQ(info.Description, QStringLiteral("d"));
    // Loaded members are children of Window, like the prototypes, and are kept in RunChainMembers
    // rather than the process's Tasks list.
    for (TTrovekTaskBase* m : fx.Process.RunChainMembers) {
        EXPECT_EQ(m->parent(), &fx.Window);
        EXPECT_FALSE(fx.Process.Tasks.contains(m));
    }

    TPresetInfo header;
    // Reads only the header frames into a fresh info and sets its FileName as well.
    EXPECT_TRUE(ReadPresetInfo(file, header));
    EXPECT_EQ(header.PresetName, QStringLiteral("Demo"));
    EXPECT_EQ(header.URL, QStringLiteral("u"));
    EXPECT_EQ(header.FileName, file);

    // Loading over a flow replaces it.
    ASSERT_TRUE(LoadPresetFromFile(file, nullptr, fx.Process, 1.0f));
    // A second load over an identical flow gives the same text, so old members are replaced rather
    // than kept beside the new ones.
    EXPECT_EQ(fx.Describe().toStdString(), before.toStdString());
    // A missing file is reported by an exception, not by a false result.
    EXPECT_THROW(LoadPresetFromFile(home.File(QStringLiteral("none.tpcf")), nullptr, fx.Process, 1.0f),
                 EFOpenError);
}

// The header's size field set to the bytes after the header.
QByteArray WithSizeField(QByteArray storage, int64_t sizeField) {
    // Overwrites the eight-byte body size that follows the four-byte magic, four-byte ID and four
    // fixed bytes.
    return storage.replace(12, 8, Int64LE(sizeField));
}

TEST(PresetFile, TrailingZeroPaddingIsHarmless) {
    TTestHome home;
    TFlowFixture fx;
    fx.BuildFlow();
    const QString before = fx.Describe();
    const QByteArray preset = fx.Write();
    // Eight zero bytes whose length the last case writes into the size field.
    const QByteArray padded = preset + QByteArray(8, '\0');
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"OneZeroByte", preset + QByteArray(1, '\0')},
        {"TwoZeroBytes", preset + QByteArray(2, '\0')},
        {"ManyZeroBytes", preset + QByteArray(10000, '\0')},
        {"PaddingCountedInTheSize", WithSizeField(padded, padded.size() - StorageHeaderSize)},
    };
    const QString file = home.File(QStringLiteral("padded.tpcf"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same file, and Forget clears the flow before each load.
        ASSERT_TRUE(WriteWholeFile(file, c.bytes));
        fx.Forget();
        TPresetInfo info;
        ASSERT_TRUE(LoadPresetFromFile(file, &info, fx.Process, 1.0f));
        EXPECT_EQ(fx.Describe().toStdString(), before.toStdString());
        EXPECT_EQ(info.PresetName, QStringLiteral("Demo"));
        TPresetInfo header;
        EXPECT_TRUE(ReadPresetInfo(file, header));
        EXPECT_EQ(header.Description, QStringLiteral("d"));
    }
}

TEST(PresetFile, PositionsAreStoredAtTheUnscaledSize) {
    TFlowFixture fx;
    auto* task = fx.Add(fx.Resize, 1, 150, 90);
    fx.Process.AddNextTask(task);
    // At a display scale of 1.5, positions are divided before writing: 150 becomes 100 and 90
    // becomes 60.
    const QByteArray preset = fx.Write(1.5f);

    fx.Process.ClearRunChain();
    // Reading at scale 1.0 gives the stored, unscaled positions.
    ASSERT_TRUE(fx.Read(preset, nullptr, 1.0f));
    EXPECT_FLOAT_EQ(fx.Process.RunChainMembers[0]->DisplayItemPositionX, 100.0f);
    EXPECT_FLOAT_EQ(fx.Process.RunChainMembers[0]->DisplayItemPositionY, 60.0f);
    // Reads over the loaded flow without clearing it; the load replaces the members, so element 0
    // is the newly read task, at 100 × 1.5 = 150 and 60 × 1.5 = 90.
    ASSERT_TRUE(fx.Read(preset, nullptr, 1.5f));
    EXPECT_FLOAT_EQ(fx.Process.RunChainMembers[0]->DisplayItemPositionX, 150.0f);
    EXPECT_FLOAT_EQ(fx.Process.RunChainMembers[0]->DisplayItemPositionY, 90.0f);
}

TEST(PresetFile, BadPresetsLeaveTheFlowAsItWas) {
    TFlowFixture fx;
    fx.BuildFlow();
    // Each case below alters this valid preset in one way, so only that change can cause the
    // refusal.
    const QByteArray preset = fx.Write();
    const QString chainA = GUIDToString(Chain(1)), chainC = GUIDToString(Chain(4)),
                  chainR = GUIDToString(Chain(5));
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"NotAPreset", Changed(preset, [](auto& s) { s.ID = StringToSSFID(QStringLiteral("XXXX")); })},
        {"NotAStorage", QByteArray("Demo preset")},
        {"Truncated", preset.left(preset.size() - 5)},
        {"TrailingBytes", preset + "xx"},
        {"ZeroPaddingThenOtherBytes", preset + QByteArray(4, '\0') + "x"},
        {"SizeFieldShortOfTheFrames", WithSizeField(preset, preset.size() - StorageHeaderSize - 2)},
        {"SizeFieldBeyondTheFile", WithSizeField(preset + QByteArray(2, '\0'), preset.size())},
        {"MemberNameNotAGUID",
         Changed(preset, [](auto& s) { Sub(s, QStringLiteral("Tasks"), 0)->ID = "Resize"; })},
        {"MissingIDChain",
         Changed(
             preset,
             [](auto& s) { Sub(s, QStringLiteral("Tasks"), 0)->DeleteFrame(QStringLiteral("IDChain")); })},
        {"MemberUnderWrongGroup",
         Changed(preset, [](auto& s) { Sub(s, QStringLiteral("Tasks"), 0)->ID = GUIDToString(BranchKind); })},
        {"SameIDChainTwice",
         Changed(preset,
                 [&](auto& s) {
                     // Gives the second task the first task's chain, so two members share one
                     // IDChain.
                     Sub(s, QStringLiteral("Tasks"), 1)->SetText(QStringLiteral("IDChain"), chainA);
                 })},
        {"BadGUIDLine",
         Changed(preset,
                 [](auto& s) { SetLines(Sub(s, QStringLiteral("Connections"), 0), "{not a guid}\r\n"); })},
        {"LinkOfDifferentClasses",
         Changed(preset,
                 [&](auto& s) {
                     // Adds a link out of the results member R, which has no output class, to task
                     // A.
                     SetLines(s.FindFrame(QStringLiteral("Connections"))->AddFrame(chainR),
                              chainA.toLatin1() + "\r\n");
                 })},
        {"RepeatedRootLink", Changed(preset,
                                     [&](auto& s) {
                                         // Lists A twice under the root.
                                         SetLines(Sub(s, QStringLiteral("Connections"), 0),
                                                  (chainA + "\r\n" + chainA + "\r\n").toLatin1());
                                     })},
        {"LoopingLink", Changed(preset,
                                [&](auto& s) {
                                    // Adds C → A; since A → B, B case 0 → C, this closes a loop.
                                    SetLines(s.FindFrame(QStringLiteral("Connections"))->AddFrame(chainC),
                                             chainA.toLatin1() + "\r\n");
                                })},
        {"LoopingCaseLink", Changed(preset,
                                    [&](auto& s) {
                                        // Replaces the first case-links frame with a link from
                                        // case 0 to A, and A already leads to B, so the links
                                        // loop.
                                        SetLines(Sub(s, QStringLiteral("Case connections"), 0),
                                                 "0 " + chainA.toLatin1());
                                    })},
        {"CaseLineWithoutFollower",
         Changed(preset, [&](auto& s) { SetLines(Sub(s, QStringLiteral("Case connections"), 0), "0"); })},
        {"SettingsEventRaises", Changed(preset,
                                        [](auto& s) {
                                            // The results member's Name becomes "boom", so its
                                            // settings event throws while the preset is being
                                            // read.
                                            Sub(s, QStringLiteral("Results"), 0)
                                                ->SetText(QStringLiteral("Name"), QStringLiteral("boom"));
                                        })},
    };
    // Taken after the presets are built, since Changed never touches the fixture's flow.
    const QString before = fx.Describe();
    // Keeps the member pointers, so the check below proves the same objects remain, not just
    // equal-looking ones. Afterwards Window must hold only the four prototypes and these five
    // members, so no clone made during a failed read survives.
    const TTrovekTaskList members = fx.Process.RunChainMembers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPresetInfo info;
        info.PresetName = QStringLiteral("untouched");
        // Any exception type derived from Exception is accepted, whichever check refuses the
        // preset.
        EXPECT_THROW(fx.Read(c.bytes, &info), Exception);
        EXPECT_EQ(fx.Describe().toStdString(), before.toStdString());
        EXPECT_EQ(fx.Process.RunChainMembers, members);
        // The header must not be copied into the caller's info when the read fails.
        EXPECT_EQ(info.PresetName, QStringLiteral("untouched"));
    }
    // Nothing was left behind by the failed reads.
    EXPECT_EQ(fx.Window.findChildren<TTrovekTaskBase*>().size(), 4 + members.size());
}

TEST(PresetFile, PresetsBeyondWhatAPresetTakesAreRefused) {
    TFlowFixture fx;
    fx.BuildFlow();
    // Forty levels of frames around one integer.
    QByteArray nested = Record(QStringLiteral("N"), 7, Int32LE(1));
    for (int level = 1; level < 40; ++level)
        nested = Record(QStringLiteral("N"), 7, QByteArray(), {nested});
    // An empty frame is fifteen bytes: two name bytes, two terminator bytes, the eight-byte size,
    // two flag bytes and the type.
    const QByteArray empty = Record(QStringLiteral("A"), 7, {}),
                     oneByte = Record(QStringLiteral("A"), 7, "x");
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        // Far more frames than a flow of any size writes.
        {"ManyFrames", Storage(QStringLiteral("TPCF"), QList<QByteArray>(200000, empty))},
        {"DeepNesting", Storage(QStringLiteral("TPCF"), {nested})},
        // Each one-byte payload takes a memory block of its own.
        {"ManySmallPayloads", Storage(QStringLiteral("TPCF"), QList<QByteArray>(10000, oneByte))},
    };
    // Taken once; each refused read must leave the flow as it was.
    const QString before = fx.Describe();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Reaching the next line means the read returned instead of being refused.
            fx.Read(c.bytes);
            ADD_FAILURE() << "read";
        } catch (const EPresetError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("than a preset can")))
                << e.Message().toStdString();
        }
        EXPECT_EQ(fx.Describe().toStdString(), before.toStdString());
    }
}

// A stream over a block of memory that counts what reaches it: every read
// and every move, as a file would count system calls.
class TCountingReadStream : public TReadMemoryStream {
public:
    using TReadMemoryStream::TReadMemoryStream;
    // Counts each read, whatever its size, so fewer and larger reads keep the count low.
    int64_t Read(void* buffer, int64_t count) override {
        ++Calls;
        return TReadMemoryStream::Read(buffer, count);
    }
    // Moves are counted as calls too.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        ++Calls;
        return TReadMemoryStream::Seek(offset, origin);
    }
    int64_t Calls = 0;
};

// The reader takes a preset from its stream in blocks, not record by record,
// so a file of a hundred thousand frames is refused at once; a good preset
// reads the same through it.
TEST(PresetFile, PresetsAreReadInBlocksNotRecordByRecord) {
    TFlowFixture fx;
    fx.BuildFlow();
    const QByteArray good = fx.Write();
    const QString flow = fx.Describe();
    const QByteArray empty = Record(QStringLiteral("A"), 7, {});
    // 150000 empty frames of 15 bytes, about 2.25 MB. That caps the calls at 2197 × 8 + 40 =
    // 17616, against 1.2 million at eight calls a frame.
    const QByteArray hostile = Storage(QStringLiteral("TPCF"), QList<QByteArray>(150000, empty));

    fx.Forget();
    TCountingReadStream goodStream(good.constData(), good.size());
    ASSERT_TRUE(ReadPresetStream(nullptr, goodStream, fx.Process, 1.0f));
    EXPECT_EQ(fx.Describe().toStdString(), flow.toStdString());
    // The same bound holds for a good preset, so a real flow is read in blocks too.
    EXPECT_LE(goodStream.Calls, good.size() / 1024 * 8 + 40);

    TCountingReadStream hostileStream(hostile.constData(), hostile.size());
    try {
        // Must throw before building anything, or the flow check below fails.
        ReadPresetStream(nullptr, hostileStream, fx.Process, 1.0f);
        ADD_FAILURE() << "read";
    } catch (const EPresetError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("than a preset can"))) << e.Message().toStdString();
    }
    // A few calls (moves and reads) for each kilobyte read before the
    // refusal; record by record it took eight a frame, some 500 a kilobyte.
    EXPECT_LE(hostileStream.Calls, hostile.size() / 1024 * 8 + 40);
    EXPECT_EQ(fx.Describe().toStdString(), flow.toStdString());
}

// A buffered load reads ahead, yet leaves the stream where the storage's
// reading ended, as an unbuffered load does.
TEST(PresetFile, BufferedLoadLeavesTheStreamWhereTheStorageEnds) {
    TFlowFixture fx;
    fx.BuildFlow();
    // Each tail below is added after this preset; the load must stop where the preset's frames
    // end.
    const QByteArray preset = fx.Write();
    // Zeros end the frames (the reader stops past the first two); other bytes
    // are read as the start of a frame's name.
    for (const QByteArray& after : {QByteArray(), QByteArray(16, '\0'),
                                    QByteArray(2, '\0') + QByteArray(5000, 'x'), QByteArray(5000, 'x')}) {
        SCOPED_TRACE(after.size());
        const QByteArray bytes = preset + after;
        // Index 0 holds the unbuffered position and index 1 the buffered one, since a bool
        // converts to 0 or 1.
        int64_t positions[2] = {};
        for (const bool buffered : {false, true}) {
            TReadMemoryStream in(bytes.constData(), bytes.size());
            TStorageStream storage(QStringLiteral("TPCF"));
            ASSERT_EQ(storage.LoadFromStream(in, buffered), ssrOK);
            // In all four cases the frames end where the preset ends, whatever follows.
            EXPECT_EQ(storage.FramesEnd(), preset.size());
            positions[buffered] = in.Position();
        }
        // Read-ahead must not move the stream past where the unbuffered load left it.
        EXPECT_EQ(positions[1], positions[0]);
    }
}

TEST(PresetFile, HeaderIsReadWithoutTheFlowBehindIt) {
    TTestHome home;
    TFlowFixture fx;
    fx.BuildFlow();
    const QByteArray preset = fx.Write();
    // The header frames of a preset, then a flow frame that claims 200 MB (a
    // sparse file): more than any preset load takes.
    TStorageStream s(QStringLiteral("TPCF"));
    // Loads the written preset, keeping only the first six frames, which the golden layout shows
    // to be the header.
    TReadMemoryStream in(preset.constData(), preset.size());
    ASSERT_EQ(s.LoadFromStream(in, false), ssrOK);
    while (s.FrameCount() > 6)
        s.DeleteFrame(s.FrameCount() - 1);
    TMemoryStream headerFrames;
    ASSERT_EQ(s.SaveToStream(headerFrames, false), ssrOK);
    // 200 << 20 is 209,715,200 bytes.
    const int64_t flowSize = int64_t(200) << 20;
    QByteArray bytes(static_cast<const char*>(headerFrames.Memory()), qsizetype(headerFrames.Size()));
    // A Main process frame header claiming flowSize bytes, with zero flags and no payload present
    // yet.
    bytes += Utf16(QStringLiteral("Main process")) + Hex("0000") + Int64LE(flowSize) + Hex("0000 0B");
    // The storage size field is made to cover the claimed frame too, so the file is consistent
    // apart from its size.
    const int64_t sizeField = bytes.size() - StorageHeaderSize + flowSize;
    bytes.replace(12, 8, Int64LE(sizeField));
    const QString file = home.File(QStringLiteral("large.tpcf"));
    ASSERT_TRUE(WriteWholeFile(file, bytes));
    // Extending the file adds flowSize zero bytes, which a sparse file holds cheaply.
    ASSERT_TRUE(QFile::resize(file, bytes.size() + flowSize));

    TPresetInfo info;
    // The header still reads, so header reading stops before the oversized frame.
    EXPECT_TRUE(ReadPresetInfo(file, info));
    EXPECT_EQ(info.PresetName, QStringLiteral("Demo"));
    EXPECT_EQ(info.Description, QStringLiteral("d"));
    EXPECT_EQ(info.DateTimeCreated, TFlowFixture::Info().DateTimeCreated);
    // A full load is refused with EPresetError instead of taking 200 MB.
    EXPECT_THROW(LoadPresetFromFile(file, nullptr, fx.Process, 1.0f), EPresetError);
}

TEST(PresetFile, UnknownKindsAndStrayLinksArePassedOver) {
    TFlowFixture fx;
    fx.BuildFlow();
    const QString chainC = GUIDToString(Chain(4)), chainR = GUIDToString(Chain(5));
    // Alters a written preset so that it still loads, to show what a load passes over.
    const QByteArray preset = Changed(fx.Write(), [&](TStorageStream& s) {
        // The rotate step's kind is unknown to this program: it and its links go.
        TStorageStreamFrame* tasks = s.FindFrame(QStringLiteral("Tasks"));
        for (int i = 0; i < tasks->FrameCount(); ++i)
            if (tasks->Frames(i)->GetText(QStringLiteral("IDChain")) == chainC)
                tasks->Frames(i)->ID = QStringLiteral("{66666666-0000-0000-0000-000000000006}");
        // A case number beyond the case count, and lines split by CR and LF alone.
        TStorageStreamFrame* cases = Sub(s, QStringLiteral("Case connections"), 0);
        // The original case lines are replaced by these two; case 7 is beyond the branch's two
        // cases and is skipped, and the lone CR also ends a line.
        SetLines(cases, ("7 " + chainR + "\r1 " + chainR + "\n").toLatin1());
    });
    fx.Process.ClearRunChain();
    // Unlike the changes in BadPresets, these load successfully.
    ASSERT_TRUE(fx.Read(preset));
    // Four members remain, because the member of unknown kind is left out.
    ASSERT_EQ(fx.Process.RunChainMembers.size(), 4);
    for (const TTrovekTaskBase* m : fx.Process.RunChainMembers)
        EXPECT_NE(m->IDChain, Chain(4));
    auto* branch = qobject_cast<TTrovekCase*>(fx.Process.FindTaskInRunChainByID(Chain(3)));
    ASSERT_NE(branch, nullptr);
    // Case 0 is empty: the new lines name no case 0, and C is gone in any case.
    EXPECT_TRUE(branch->OutputCases[0].isEmpty());
    ASSERT_EQ(branch->OutputCases[1].size(), 1);
    EXPECT_EQ(branch->OutputCases[1][0]->IDChain, Chain(5));
    // The root keeps both of its followers.
    EXPECT_EQ(fx.Process.NextTasks.size(), 2);
}

TEST(PresetFile, FailedSaveKeepsTheOldPreset) {
    TTestHome home;
    TFlowFixture fx;
    fx.BuildFlow();
    const QString file = home.File(QStringLiteral("keep.tpcf"));
    ASSERT_TRUE(SavePresetToFile(file, TFlowFixture::Info(), fx.Process, 1.0f));
    // Keeps the first save's bytes to compare after the failed save.
    const QByteArray before = ReadWholeFile(file);

    // A settings frame whose bytes cannot all be read makes the write fail part-way.
    TMemoryStream shortSource;
    // The source holds 3 bytes while the virtual frame below claims 100 from it.
    shortSource.WriteBuffer("abc", 3);
    // The last run-chain member is the results member R added last in BuildFlow.
    qobject_cast<TTrovekResults*>(fx.Process.RunChainMembers.last())->OnSettingsSave =
        [&](TTrovekResults*, TStorageStreamFrame* f) {
            f->AddFrameVirtual(QStringLiteral("Blob"), &shortSource, 0, 100);
            return true;
        };
    // A write that fails part-way returns false and leaves the old file as it was.
    EXPECT_FALSE(SavePresetToFile(file, TFlowFixture::Info(), fx.Process, 1.0f));
    EXPECT_EQ(ReadWholeFile(file), before);
    // By contrast, a file that cannot be created is reported by an exception.
    EXPECT_THROW(SavePresetToFile(home.File(QStringLiteral("no/such/folder.tpcf")), TFlowFixture::Info(),
                                  fx.Process, 1.0f),
                 EFCreateError);
}

TEST(PresetFile, HeaderOfOtherFilesReadsEmpty) {
    TTestHome home;
    const QString other = home.File(QStringLiteral("other.tpcf"));
    // A valid storage with a different ID, holding a "Preset name" frame.
    TStorageStream s(QStringLiteral("XXXX"));
    s.SetText(QStringLiteral("Preset name"), QStringLiteral("Not mine"));
    ASSERT_EQ(s.SaveToFile(other), ssrOK);
    // The same result for a foreign storage and for a missing file.
    for (const QString& file : {other, home.File(QStringLiteral("missing.tpcf"))}) {
        TPresetInfo info;
        info.PresetName = QStringLiteral("old");
        info.DateTimeCreated = TDateTime(5.0);
        // Returns true even then, clearing every field and setting FileName.
        EXPECT_TRUE(ReadPresetInfo(file, info));
        EXPECT_EQ(info.PresetName, QString());
        // The date is reset to a default TDateTime, not left at 5.0.
        EXPECT_EQ(info.DateTimeCreated, TDateTime());
        EXPECT_EQ(info.FileName, file);
    }
}

TEST(PresetFile, PresetNamesBecomeFileNames) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"Holiday", "Holiday"},
        {"a/b:c?d", "a_b_c_d"},
        {"*<>\"\\/:|?", "_________"},
        {"Sepia + 50%", "Sepia + 50%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PresetNameToFileName(QString::fromUtf8(c.name)), QString::fromUtf8(c.file)) << c.name;
}
