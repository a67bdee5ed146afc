#pragma once
// Loading the program's icon and picture resources at a size.
//
// Resources are Qt resources named by type and name, ":/<type>/<name>": icons
// under the type "ICON" (":/ICON/RESIZE"), pictures under the type their
// caller names (":/PNG/RESIZE"). Each holds one picture in a format the codec
// reads, decoded through the codec like any other picture.

#include <QString>

class TBitmap32;
class TImageList;

// The file path of a resource.
QString ResourceFilePath(const QString& name, const QString& type);
// Where resources are looked up; ":/" unless tests point it elsewhere.
QString ResourceRoot();
void SetResourceRoot(const QString& root);

// Takes the icon resource at size x size, brings it to the list's size and
// appends it. An icon that cannot be loaded (missing, undecodable, or the
// codec not loaded) is appended as a blank picture, so later icons keep
// their indices.
void LoadIconToImageList(const QString& resourceName, TImageList& imageList, int size);

// Decodes the resource of that type into target at size x size. Nothing
// changes when the resource is missing or cannot be decoded.
void LoadPNGResourceToBitmap32(const QString& resourceName, const QString& resourceType, TBitmap32& target,
                               int size);
