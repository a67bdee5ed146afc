#pragma once
// The settings writers and readers of the steps: each writes its member's
// parameters as one named sub-frame per value into the member's frame of a
// preset, and reads them back by name. A frame that is missing reads as 0,
// False, 0.0, empty text or the zero date-time; values are not range-checked.

#include <QStringList>

class TTrovekTask;
class TTrovekCase;
class TTrovekResults;
class TStorageStreamFrame;

// "Loader"
bool TrovekTask5SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
bool TrovekTask5SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
// "Resize"
bool TrovekTask1SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
bool TrovekTask1SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
// "Rotate"
bool TrovekTask2SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
bool TrovekTask2SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
// "Flip"
bool TrovekTask4SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
bool TrovekTask4SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
// "Lighten/darken"
bool TrovekTask6SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
bool TrovekTask6SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
// "Invert"
bool TrovekTask7SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
bool TrovekTask7SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
// "Twirl"
bool TrovekTask8SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
bool TrovekTask8SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
// "Bloat"
bool TrovekTask9SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
bool TrovekTask9SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
// "File name"
bool TrovekTask10SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
bool TrovekTask10SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame);
// "EXIF info": one date-time holds the limit's date and time. Reading also
// names the cases after the field read.
bool TrovekCase2SettingsSave(TTrovekCase* Sender, TStorageStreamFrame* StorageStreamFrame);
bool TrovekCase2SettingsLoad(TTrovekCase* Sender, TStorageStreamFrame* StorageStreamFrame);
// "Save picture"
bool TrovekResults1SettingsSave(TTrovekResults* Sender, TStorageStreamFrame* StorageStreamFrame);
bool TrovekResults1SettingsLoad(TTrovekResults* Sender, TStorageStreamFrame* StorageStreamFrame);

// The case names of "EXIF info" for a field index (0 date taken, 1 flash);
// none for any other index.
QStringList ExifCaseNames(int typeIndex);
