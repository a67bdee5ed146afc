#pragma once
// Where the main program keeps what outlives a run, and the small readers and
// writers for it: the settings file (the flow editor's height), the input
// list of the previous run, the user's preset folder with the shipped
// presets copied into it on the first start, and the preset of the last
// process. Kept apart from the window so that each can be tested alone.

#include <QString>
#include <QStringList>
#include <exception>

inline const char* const InputFileListName = "Last input file list.txt";
inline const char* const LastConfigurationName = "Last configuration";
inline const char* const LastConfigurationFileName = "Last configuration.tpcf";
inline const char* const DemoPresetName = "Demo";
inline const char* const SettingsSection = "Window";
inline const char* const SettingsEditorHeightKey = "Editor height";

// The settings folder "Kelvane/Pellatrix/" under the local application-data
// folder, created with its parents, with a trailing "/"; empty text when it
// cannot be made.
QString SettingsFolderPath();
// The settings file: the settings folder and the program's file name with
// the extension ".ini"; empty text when the folder cannot be made.
QString GetSettingsFileName();
// The user's preset folder "Kelvane/Pellatrix/Presets/" under the documents
// folder, with a trailing "/" (not created here).
QString PresetFolderPath();
// The shipped presets: the folder "Presets" beside the program file, unless
// another folder was set (tests set one).
QString ShippedPresetFolderPath();
void SetShippedPresetFolderPath(const QString& folder);

// The editor height to use: the stored 96-DPI height scaled to dpi, or
// currentHeight when nothing is stored or no settings file is known. Raises
// EReadError naming the file when something under its name is not a
// regular file or cannot be read: that is never written over.
int LoadEditorHeight(const QString& iniFileName, int currentHeight, int dpi);
// Stores height (in pixels at dpi) as a 96-DPI height. Nothing without a
// settings file name; raises when the file cannot be written.
void SaveEditorHeight(const QString& iniFileName, int height, int dpi);

// The paths of the input list file in order, as they are stored (whether
// each still exists is for the list's own look to find, beside the
// window); none when the file is missing. Raises EReadError naming the file when it
// is not a regular file or cannot be read (nothing waits on a named pipe).
QStringList LoadInputFileList(const QString& fileName);
// Writes the paths one a line, ended by CR LF, as UTF-8; an empty list
// removes the file instead. Raises when the file cannot be written.
void SaveInputFileList(const QString& fileName, const QStringList& fileNames);

// The listed names with each unread one (an entry of the stored list that
// could not be read at start) put back where it stood in the stored list:
// after the nearest entry before it that is still there, or first when none
// is. Unread names that are listed again are not repeated.
QStringList WithUnreadInPlace(const QStringList& listed, const QStringList& unread,
                              const QStringList& stored);

// Why the preset of the last process under fileName is there but cannot be
// read, as said after its name: "is not a regular file", "cannot be read
// (...)", "cannot be read as a preset (...)", "is not a preset file"; empty
// when nothing is under the name or a preset's header reads. Such a file is
// never removed or written over.
QString LastConfigurationReadError(const QString& fileName);
// An error's message as a reason in parentheses: without the leading
// "Error: " and the final full stop.
QString ReasonOf(const std::exception& error);

// When target does not exist yet: creates it and copies into it everything
// in source (sub-folders included), overwriting nothing. Returns whether the
// copy was made; a missing source leaves an empty target.
bool CopyPresets(const QString& source, const QString& target);
