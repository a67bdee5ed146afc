/*
 * Writes a flow editor's process to a preset file and reads it back: six header frames, then the
 * main process frame, the members filed under one frame per kind, and the plain and case links as
 * text lines naming members by IDChain. Writing builds one storage from the process's run chain
 * and divides positions by the scale. Reading loads the storage under size limits, checks that
 * only zero bytes follow the frames, and builds clones of the process's prototypes in a pending
 * flow, linking them by IDChain. The process's run chain is replaced only once all of that has
 * passed; ReadPresetInfo reads the header frames alone.
 */
#include "framework/TrovekProcessPresetFile.h"

#include "framework/TrovekProcessStorageStream.h"
#include "platform/GuidText.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Frames are found by these exact names on reading, so a renamed constant no longer finds the
// frames of presets already saved.
const QString FramePresetName = QStringLiteral("Preset name");
const QString FrameTags = QStringLiteral("Tags");
const QString FrameAuthor = QStringLiteral("Author");
const QString FrameAuthorURL = QStringLiteral("Author URL");
const QString FrameDateTime = QStringLiteral("Date time");
const QString FrameDescription = QStringLiteral("Description");
const QString FrameMainProcess = QStringLiteral("Main process");
const QString FrameTasks = QStringLiteral("Tasks");
const QString FrameCases = QStringLiteral("Cases");
const QString FrameResults = QStringLiteral("Results");
const QString FrameConnections = QStringLiteral("Connections");
const QString FrameCaseConnections = QStringLiteral("Case connections");
const QString FrameID = QStringLiteral("ID");
const QString FrameIDChain = QStringLiteral("IDChain");
const QString FramePositionX = QStringLiteral("DisplayItemPositionX");
const QString FramePositionY = QStringLiteral("DisplayItemPositionY");

// Positions are stored in units of the unscaled editor.
float UsableScale(float scale) {
    // Zero, negative, NaN or infinite scales count as 1. Example: at scale 1.5 a position of 300
    // is stored as 200 and read back as 300.
    return std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
}

// The group frame a member's kind is filed under, or none.
const QString* GroupOf(const TTrovekTaskBase& member) {
    // The address of the constant is returned; BuildPresetStorage and ReadMembers compare these
    // pointers, so the group names passed to them must be these constants themselves.
    if (qobject_cast<const TTrovekTask*>(&member)) return &FrameTasks;
    if (qobject_cast<const TTrovekCase*>(&member)) return &FrameCases;
    if (qobject_cast<const TTrovekResults*>(&member)) return &FrameResults;
    return nullptr;
}

// Calls fn with the member as the task, case or results member it is.
template <class Fn> void WithKind(TTrovekTaskBase& member, Fn fn) {
    // A member of none of the three kinds is passed to no call.
    if (auto* task = qobject_cast<TTrovekTask*>(&member))
        fn(task);
    else if (auto* branch = qobject_cast<TTrovekCase*>(&member))
        fn(branch);
    else if (auto* results = qobject_cast<TTrovekResults*>(&member))
        fn(results);
}

void CallSettingsSave(TTrovekTaskBase& member, TStorageStreamFrame& frame) {
    // The generic lambda gets the member typed as its own kind, so the handler of that kind is
    // called with it.
    WithKind(member, [&](auto* m) {
        if (m->OnSettingsSave) m->OnSettingsSave(m, &frame);
    });
}

void CallSettingsLoad(TTrovekTaskBase& member, TStorageStreamFrame& frame) {
    WithKind(member, [&](auto* m) {
        if (m->OnSettingsLoad) m->OnSettingsLoad(m, &frame);
    });
}

void WritePosition(TStorageStreamFrame& frame, const TTrovekBase& member, float scale) {
    scale = UsableScale(scale);
    frame.AddFrame(FramePositionX)->SetFloat32(member.DisplayItemPositionX / scale);
    frame.AddFrame(FramePositionY)->SetFloat32(member.DisplayItemPositionY / scale);
}

// A stored coordinate at the current scale; a missing or unusable one leaves
// the member unplaced (-1).
float ReadCoordinate(TStorageStreamFrame& frame, const QString& name, float scale) {
    TStorageStreamFrame* f = frame.FindFrame(name);
    // Stored 200 at scale 1.5 gives 300; a missing frame gives -1, and so does a product that is
    // not finite.
    const float value = f ? f->GetFloat32() * UsableScale(scale) : -1.0f;
    return std::isfinite(value) ? value : -1.0f;
}

QUuid ReadIDChain(TStorageStreamFrame& frame) {
    return StringToGUID(frame.GetText(FrameIDChain));
}

// Lines written as single bytes, each ended by CR LF.
void WriteLines(TStorageStreamFrame& frame, const QStringList& lines) {
    // The lines written here are GUID texts and case numbers.
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toLatin1() + "\r\n";
    frame.SetBytes(bytes);
    // Marked as text after the bytes are set, so ReadLines can read the frame back through
    // GetText.
    frame.FrameType = ssftText;
}

QStringList ReadLines(TStorageStreamFrame& frame) {
    // CR LF, CR and LF all end a line, and empty lines are dropped, so the trailing CR LF of
    // WriteLines adds no entry.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    return frame.GetText().split(breaks, Qt::SkipEmptyParts);
}

// Whether the stream holds nothing but zero bytes from start to end.
bool OnlyZeroBytes(TStream& stream, int64_t start, int64_t end) {
    // With end equal to start nothing is read and the result is true; a read that returns no bytes
    // before end gives false.
    stream.Seek(start, soBeginning);
    char chunk[4096];
    for (int64_t left = end - start; left > 0;) {
        const int64_t n = stream.Read(chunk, std::min<int64_t>(left, sizeof(chunk)));
        if (n <= 0) return false;
        if (std::any_of(chunk, chunk + n, [](char c) { return c != 0; })) return false;
        left -= n;
    }
    return true;
}

// The six header frames stand first in every preset.
constexpr int HeaderFrameCount = 6;

// A preset is a flow of a few dozen members with a few settings each; these
// bounds leave room for far larger flows and still refuse a hostile file
// before it takes much memory or time.
TStorageStreamLoadLimits PresetLoadLimits() {
    TStorageStreamLoadLimits limits;
    // Frames at most 32 deep, at most 100000 frames, and 64 MiB of data (64 shifted left by 20).
    limits.MaxDepth = 32;
    limits.MaxFrames = 100000;
    limits.MaxMemory = int64_t(64) << 20;
    return limits;
}

TStorageStreamLoadLimits PresetHeaderLoadLimits() {
    TStorageStreamLoadLimits limits = PresetLoadLimits();
    // The same depth and frame counts, with 4 MiB of data while only the header is read.
    limits.MaxMemory = int64_t(4) << 20;
    return limits;
}

void BuildPresetStorage(TStorageStream& storage, const TPresetInfo& info, TTrovekProcess& process,
                        float scale) {
    // The header frames must stay the first six top-level frames: ReadPresetInfo loads no more
    // than HeaderFrameCount of them.
    storage.SetText(FramePresetName, info.PresetName);
    storage.SetText(FrameTags, info.Tags);
    storage.SetText(FrameAuthor, info.Author);
    storage.SetText(FrameAuthorURL, info.URL);
    storage.SetDateTime(FrameDateTime, info.DateTimeCreated);
    storage.SetText(FrameDescription, info.Description);

    WriteMemberFrame(*storage.AddFrame(FrameMainProcess), process, scale);
    TStorageStreamFrame* groups[] = {storage.AddFrame(FrameTasks), storage.AddFrame(FrameCases),
                                     storage.AddFrame(FrameResults)};
    // Null members and members of no group are skipped. Each member frame is named by its kind's
    // ID, which ReadMembers uses to find the prototype to clone, so one group can hold several
    // frames of the same name.
    for (TTrovekTaskBase* member : process.RunChainMembers) {
        const QString* group = member ? GroupOf(*member) : nullptr;
        if (!group) continue;
        // Turns the group pointer into its index in groups: tasks 0, cases 1, results 2.
        TStorageStreamFrame* parent = groups[group == &FrameTasks ? 0 : group == &FrameCases ? 1 : 2];
        WriteMemberFrame(*parent->AddFrame(member->ID()), *member, scale);
    }

    TStorageStreamFrame* connections = storage.AddFrame(FrameConnections);
    // One frame per source, named by its IDChain, with a line for each follower; a member without
    // followers gets no frame.
    auto writeFollowers = [&](const TTrovekBase& member) {
        QStringList lines;
        for (const TTrovekTaskBase* next : member.NextTasks)
            if (next) lines << GUIDToString(next->IDChain);
        if (!lines.isEmpty()) WriteLines(*connections->AddFrame(GUIDToString(member.IDChain)), lines);
    };
    writeFollowers(process);
    for (const TTrovekTaskBase* member : process.RunChainMembers)
        if (member) writeFollowers(*member);

    TStorageStreamFrame* caseConnections = storage.AddFrame(FrameCaseConnections);
    // Each line is the case number, a space and the IDChain text of the member that case leads to;
    // a case member with no outgoing cases gets no frame.
    for (const TTrovekTaskBase* member : process.RunChainMembers) {
        const auto* branch = qobject_cast<const TTrovekCase*>(member);
        if (!branch) continue;
        QStringList lines;
        for (int i = 0; i < branch->CaseCount(); ++i)
            for (const TTrovekTaskBase* next : branch->OutputCases[i])
                if (next) lines << QString::number(i) + QLatin1Char(' ') + GUIDToString(next->IDChain);
        if (!lines.isEmpty()) WriteLines(*caseConnections->AddFrame(GUIDToString(branch->IDChain)), lines);
    }
}

void ReadHeader(TStorageStream& storage, TPresetInfo& info) {
    info.PresetName = storage.GetText(FramePresetName);
    info.Tags = storage.GetText(FrameTags);
    info.Author = storage.GetText(FrameAuthor);
    info.URL = storage.GetText(FrameAuthorURL);
    info.DateTimeCreated = storage.GetDateTime(FrameDateTime);
    info.Description = storage.GetText(FrameDescription);
}

[[noreturn]] void Fail(const QString& message) {
    throw EPresetError(message);
}

// A flow read from a preset, held aside until all of it has been read.
class TPendingFlow {
public:
    // Clones stay owned here until Adopt, so a Fail part way through frees them and leaves the
    // process's run chain as it was.
    explicit TPendingFlow(TTrovekProcess& process) : FProcess(process) {}

    TTrovekTaskBase* Find(const QUuid& chainID) const {
        for (const auto& member : FMembers)
            if (member->IDChain == chainID) return member.get();
        return nullptr;
    }

    void ReadMembers(TStorageStreamFrame* group, const QString& groupName, float scale) {
        if (!group) return;
        for (int i = 0; i < group->FrameCount(); ++i) {
            TStorageStreamFrame& frame = *group->Frames(i);
            // Unknown kinds are skipped silently; links to or from their members later find
            // nothing and are dropped as well.
            TTrovekTaskBase* prototype = FProcess.FindTaskByID(StringToGUID(frame.ID));
            if (!prototype) continue; // a kind this program does not have
            // A kind filed under another kind's group, say a task under Cases, refuses the whole
            // file.
            if (GroupOf(*prototype) != &groupName)
                Fail(QStringLiteral("Error: the preset files the member %1 under \"%2\".")
                         .arg(frame.ID, groupName));
            std::unique_ptr<TTrovekTaskBase> clone(prototype->Clone());
            ReadMemberFrame(frame, *clone, scale);
            // Links name members by IDChain, so it must tell them apart.
            if (clone->IDChain == FProcessChain || Find(clone->IDChain))
                Fail(QStringLiteral("Error: the preset holds the member %1 twice.")
                         .arg(GUIDToString(clone->IDChain)));
            FMembers.push_back(std::move(clone));
        }
    }

    // Must run after every ReadMembers call, since Find sees only members already read.
    void ReadConnections(TStorageStreamFrame* connections) {
        if (!connections) return;
        for (int i = 0; i < connections->FrameCount(); ++i) {
            TStorageStreamFrame& frame = *connections->Frames(i);
            const QUuid source = StringToGUID(frame.ID);
            // A source is either the process, by the main frame's IDChain, or a member read
            // before; frames of any other source are skipped, as are lines naming no read member.
            TTrovekTaskBase* member = source == FProcessChain ? nullptr : Find(source);
            if (source != FProcessChain && !member) continue;
            for (const QString& line : ReadLines(frame)) {
                TTrovekTaskBase* next = Find(StringToGUID(line));
                if (!next) continue;
                if (member) {
                    member->AddNextTask(next); // raises on a refused or looping link
                } else {
                    // The process itself is linked only once the whole flow has been read.
                    if (!FProcess.AcceptsNextTask(next))
                        Fail(QString::fromLatin1(TrovekProcessText::ClassesDiffer));
                    if (FRootFollowers.contains(next))
                        Fail(QString::fromLatin1(TrovekProcessText::AlreadyAssigned));
                    FRootFollowers.append(next);
                }
            }
        }
    }

    void ReadCaseConnections(TStorageStreamFrame* caseConnections) {
        if (!caseConnections) return;
        for (int i = 0; i < caseConnections->FrameCount(); ++i) {
            TStorageStreamFrame& frame = *caseConnections->Frames(i);
            // A frame naming no case member gives a null branch, so every line of it is dropped.
            auto* branch = qobject_cast<TTrovekCase*>(Find(StringToGUID(frame.ID)));
            for (const QString& line : ReadLines(frame)) {
                const qsizetype space = line.indexOf(QLatin1Char(' '));
                bool ok = false;
                int caseIndex = line.left(space < 0 ? line.size() : space).toInt(&ok);
                // A number that does not parse becomes -1, which the range check below drops, as
                // it does an index of CaseCount or more.
                if (!ok) caseIndex = -1;
                TTrovekTaskBase* next = Find(StringToGUID(space < 0 ? QString() : line.mid(space + 1)));
                if (next && branch && caseIndex >= 0 && caseIndex < branch->CaseCount())
                    branch->AppendCaseTask(caseIndex, next); // raises on a loop
            }
        }
    }

    // Makes the flow the process's run chain.
    void Adopt() {
        // The old run chain goes only here, once every member and link has been read and checked.
        FProcess.ClearRunChain();
        for (auto& member : FMembers)
            FProcess.RunChainMembers.append(member.release());
        FMembers.clear();
        for (TTrovekTaskBase* next : FRootFollowers)
            FProcess.AddNextTask(next);
    }

    QUuid FProcessChain;

private:
    TTrovekProcess& FProcess;
    std::vector<std::unique_ptr<TTrovekTaskBase>> FMembers;
    TTrovekTaskList FRootFollowers;
};

} // namespace

// Each of the nine characters becomes an underscore: "A/B?" becomes "A_B_". Distinct names can
// thus map to one file name, which the save handler checks before writing.
QString PresetNameToFileName(const QString& name) {
    QString result = name;
    for (const QChar c : QStringLiteral("*<>\"\\/:|?"))
        result.replace(c, QLatin1Char('_'));
    return result;
}

// Unlike a member frame, the process frame holds the process's ID, since it is not named after it.
void WriteMemberFrame(TStorageStreamFrame& frame, TTrovekProcess& process, float scale) {
    frame.AddFrame(FrameID)->SetText(process.ID());
    frame.AddFrame(FrameIDChain)->SetText(GUIDToString(process.IDChain));
    WritePosition(frame, process, scale);
    if (process.OnSettingsSave) process.OnSettingsSave(&process, &frame);
}

void WriteMemberFrame(TStorageStreamFrame& frame, TTrovekTaskBase& member, float scale) {
    frame.AddFrame(FrameIDChain)->SetText(GUIDToString(member.IDChain));
    WritePosition(frame, member, scale);
    CallSettingsSave(member, frame);
}

// The IDChain stored in the file replaces the process's own.
void ReadMemberFrame(TStorageStreamFrame& frame, TTrovekProcess& process, float scale) {
    process.IDChain = ReadIDChain(frame);
    process.DisplayItemPositionX = ReadCoordinate(frame, FramePositionX, scale);
    process.DisplayItemPositionY = ReadCoordinate(frame, FramePositionY, scale);
    if (process.OnSettingsLoad) process.OnSettingsLoad(&process, &frame);
}

void ReadMemberFrame(TStorageStreamFrame& frame, TTrovekTaskBase& member, float scale) {
    member.IDChain = ReadIDChain(frame);
    member.DisplayItemPositionX = ReadCoordinate(frame, FramePositionX, scale);
    member.DisplayItemPositionY = ReadCoordinate(frame, FramePositionY, scale);
    CallSettingsLoad(member, frame);
}

bool WritePresetStream(const TPresetInfo& info, TStream& stream, TTrovekProcess& process, float scale) {
    TStorageStream storage(QString::fromLatin1(PresetFileTypeID));
    BuildPresetStorage(storage, info, process, scale);
    // Only ssrOK counts as written.
    return storage.SaveToStream(stream, false) == ssrOK;
}

bool SavePresetToFile(const QString& fileName, const TPresetInfo& info, TTrovekProcess& process,
                      float scale) {
    TStorageStream storage(QString::fromLatin1(PresetFileTypeID));
    BuildPresetStorage(storage, info, process, scale);
    const int result = storage.SaveToFile(fileName);
    // ssrError raises; any other result that is not ssrOK returns false.
    if (result == ssrError) throw EFCreateError(QStringLiteral("Cannot create file \"%1\".").arg(fileName));
    return result == ssrOK;
}

bool ReadPresetStream(TPresetInfo* info, TStream& stream, TTrovekProcess& process, float scale) {
    TStorageStream storage(QString::fromLatin1(PresetFileTypeID));
    storage.OpenFilterID = StringToSSFID(QString::fromLatin1(PresetFileTypeID));
    storage.LoadLimits = PresetLoadLimits();
    // The stream's size, taken before loading, bounds the checks below.
    const int64_t end = stream.Size();
    // Through the storage's read buffer: a preset is thousands of small
    // records, each read as a few values of one to eight bytes.
    const int loaded = storage.LoadFromStream(stream, true);
    if (loaded == ssrLimitExceeded)
        Fail(QStringLiteral("Error: the preset file holds more frames, deeper nesting or more data than a "
                            "preset can; it was not read."));
    if (loaded != ssrOK) Fail(QStringLiteral("Error: this is not a preset file."));
    // A preset fills its stream up to zero padding, which ends a storage
    // cleanly; a load that stopped at a frame it could not read, or anything
    // else after the frames, is a damaged file.
    const int64_t framesEnd = storage.FramesEnd();
    // Example: a 1000-byte stream whose frames end at 900 passes when the storage ends between 900
    // and 1000 and bytes 900 to 999 are all zero; a single nonzero byte among them marks the file
    // damaged.
    const int64_t storageEnd = storage.PositionInStream + storage.Size;
    if (storage.StoppedAtDamagedFrame() || storageEnd < framesEnd || storageEnd > end ||
        !OnlyZeroBytes(stream, framesEnd, end))
        Fail(QStringLiteral("Error: the preset file is damaged."));

    TPendingFlow flow(process);
    TStorageStreamFrame* main = storage.FindFrame(FrameMainProcess);
    // Without a main frame, links from the process are matched against the process's current
    // IDChain.
    flow.FProcessChain = main ? ReadIDChain(*main) : process.IDChain;
    flow.ReadMembers(storage.FindFrame(FrameTasks), FrameTasks, scale);
    flow.ReadMembers(storage.FindFrame(FrameCases), FrameCases, scale);
    flow.ReadMembers(storage.FindFrame(FrameResults), FrameResults, scale);
    flow.ReadConnections(storage.FindFrame(FrameConnections));
    flow.ReadCaseConnections(storage.FindFrame(FrameCaseConnections));

    // The main frame's settings are read after the new run chain is in place, and the header last,
    // so info stays untouched when reading fails.
    flow.Adopt();
    if (main) ReadMemberFrame(*main, process, scale);
    if (info) ReadHeader(storage, *info);
    return true;
}

bool LoadPresetFromFile(const QString& fileName, TPresetInfo* info, TTrovekProcess& process, float scale) {
    TFileStream file(fileName, fmOpenRead);
    const bool result = ReadPresetStream(info, file, process, scale);
    // Reached only after a successful read, since any failure raises first.
    if (info) info->FileName = fileName;
    return result;
}

bool ReadPresetInfo(const QString& fileName, TPresetInfo& info) {
    TStorageStream storage(QString::fromLatin1(PresetFileTypeID));
    storage.OpenFilterID = StringToSSFID(QString::fromLatin1(PresetFileTypeID));
    // The header frames come first: the flow after them is not read.
    storage.LoadLimits = PresetHeaderLoadLimits();
    // Relies on BuildPresetStorage writing the six header frames before anything else.
    storage.LoadTopLevelFrames = HeaderFrameCount;
    storage.LoadFromFile(fileName, true);
    ReadHeader(storage, info);
    info.FileName = fileName;
    return true;
}
