#pragma once
// Paths of the user's special folders, named by the shell's CSIDL numbers.

#include <QString>

enum : int {
    CSIDL_DESKTOP = 0,
    CSIDL_PERSONAL = 5, // the user's documents
    CSIDL_MYMUSIC = 13,
    CSIDL_MYVIDEO = 14,
    CSIDL_DESKTOPDIRECTORY = 16,
    CSIDL_FONTS = 20,
    CSIDL_APPDATA = 26,
    CSIDL_LOCAL_APPDATA = 28,
    CSIDL_INTERNET_CACHE = 32,
    CSIDL_MYPICTURES = 39,
    CSIDL_PROFILE = 40,
};

// The folder's path without a trailing "/", or empty text for a folder this
// system does not know. The folder itself may not exist yet: callers create
// what they write into.
QString GetSpecialFolderPath(int CSIDL);
