#pragma once
// Preset files: one whole flow stored as a storage stream with the file-type
// ID "TPCF". Top-level frames, in order: "Preset name", "Tags", "Author",
// "Author URL" (texts), "Date time" (date-time), "Description" (text), then
// "Main process" (the process's member frame), "Tasks", "Cases" and
// "Results" (one member frame per flow member, named by its kind GUID),
// "Connections" and "Case connections" (one frame per member with links,
// named by its IDChain, holding CR LF separated lines).
//
// A member frame holds "IDChain" (text), "DisplayItemPositionX" and
// "DisplayItemPositionY" (32-bit floats: the editor position divided by the
// item scale) and then whatever the member's settings event writes; the
// process's frame starts with its kind "ID".

#include "framework/TrovekProcess.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <QString>

class TStorageStreamFrame;

// The header values of one preset and the file they were read from.
class TPresetInfo {
public:
    QString PresetName;
    QString Tags;
    QString Author;
    QString URL;
    TDateTime DateTimeCreated;
    QString Description;
    QString FileName; // not stored
};

// A preset that cannot be read: not a preset, damaged, or holding a member
// or link the flow cannot take.
PELLATRIX_DECLARE_EXCEPTION(EPresetError, Exception)

inline const char* const PresetFileTypeID = "TPCF";

// Replaces * < > " \ / : | ? by "_" so that a preset name can be a file name.
QString PresetNameToFileName(const QString& name);

// Writes the flow at the stream's position; True when the storage was saved.
bool WritePresetStream(const TPresetInfo& info, TStream& stream, TTrovekProcess& process, float scale);
// Writes beside the file and renames over it, so a failed save keeps the old
// preset: False then. Raises EFCreateError when the file cannot be created.
bool SavePresetToFile(const QString& fileName, const TPresetInfo& info, TTrovekProcess& process, float scale);

// Reads a preset from the stream's position. The flow is built aside and only
// then made the process's run chain (the old members are freed); any error
// raises (EPresetError, EConvertError for text that is not a GUID, the
// engine's link errors) and leaves the process and its flow as they were.
// The header values go into info when one is given.
bool ReadPresetStream(TPresetInfo* info, TStream& stream, TTrovekProcess& process, float scale);
// As ReadPresetStream on a file, noting the file name in info; a file that
// cannot be opened raises EFOpenError.
bool LoadPresetFromFile(const QString& fileName, TPresetInfo* info, TTrovekProcess& process, float scale);
// Only the header values and the file name; a file that is not a preset
// gives empty texts and the zero date-time.
bool ReadPresetInfo(const QString& fileName, TPresetInfo& info);

// One member frame: identity, position and the member's own settings.
void WriteMemberFrame(TStorageStreamFrame& frame, TTrovekProcess& process, float scale);
void WriteMemberFrame(TStorageStreamFrame& frame, TTrovekTaskBase& member, float scale);
// Restores identity and position and calls the member's settings event.
void ReadMemberFrame(TStorageStreamFrame& frame, TTrovekProcess& process, float scale);
void ReadMemberFrame(TStorageStreamFrame& frame, TTrovekTaskBase& member, float scale);
