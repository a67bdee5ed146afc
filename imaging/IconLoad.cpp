/*
 * Locates resources as root + type + "/" + name, decodes them from memory through the codec and
 * resamples them with ResampleBitmap32HQ. DecodeResource reads the whole file and passes the bytes
 * to LoadPictureFromMemory. Both loaders swallow any exception that the decode or the resampling
 * throws.
 */
#include "imaging/IconLoad.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/ResizeRoutines.h"
#include "platform/Bitmap32.h"
#include "platform/LayerCanvas.h"

#include <QFile>
#include <limits>

namespace {

QString& Root() {
    // A function-local static, so it exists on first use and SetResourceRoot changes every later
    // lookup.
    static QString root = QStringLiteral(":/");
    return root;
}

// Decodes a resource into target; false when it is missing or undecodable.
bool DecodeResource(const QString& name, const QString& type, TBitmap32& target) {
    QFile file(ResourceFilePath(name, type));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = file.readAll();
    // The length is passed as uint32_t, so empty data and anything larger than that are refused
    // before decoding.
    if (data.isEmpty() || quint64(data.size()) > std::numeric_limits<uint32_t>::max()) return false;
    return LoadPictureFromMemory(data.constData(), uint32_t(data.size()), target);
}

} // namespace

QString ResourceFilePath(const QString& name, const QString& type) {
    return Root() + type + QLatin1Char('/') + name;
}

QString ResourceRoot() {
    return Root();
}

void SetResourceRoot(const QString& root) {
    Root() = root;
}

void LoadIconToImageList(const QString& resourceName, TImageList& imageList, int size) {
    TBitmap32 icon;
    try {
        // Taken at the requested size first, as an icon of that size would
        // be, then brought to the list's size.
        if (DecodeResource(resourceName, QStringLiteral("ICON"), icon) &&
            ResampleBitmap32HQ(icon, size, size, icon, false, false) &&
            ResampleBitmap32HQ(icon, imageList.Width(), imageList.Height(), icon, false, false)) {
            imageList.Add(icon);
            return;
        }
    } catch (...) {
    }
    TBitmap32 blank(imageList.Width(), imageList.Height());
    blank.Clear(0);
    imageList.Add(blank);
}

void LoadPNGResourceToBitmap32(const QString& resourceName, const QString& resourceType, TBitmap32& target,
                               int size) {
    try {
        if (DecodeResource(resourceName, resourceType, target))
            ResampleBitmap32HQ(target, size, size, target, false, false);
    } catch (...) {
    }
}
