#pragma once
// The input picture list: file-browser entries that are picture files, each
// with a thumbnail, its format, pixel size, file size, date and EXIF summary.
// Thumbnails, pixel sizes and EXIF summaries come from a pool of worker
// threads that hand finished sub-items to the list's queue.

#include "picturelist/MultiThread2.h"
#include "picturelist/ZarnelFileItemProperties.h"
#include "picturelist/ZarnelFilesystem.h"

#include <QImage>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class TZarnel;
class TZarnelItem;
class TZarnelThreadMessageQueue;

// The data of one picture entry. Description holds the format's name and,
// when known, its compression word ("JPEG - JFIF Compliant (lossy)").
class TZarnelPictureData : public TZarnelFileData {
public:
    int32_t Width = 0;  // pixels; 0 until known
    int32_t Height = 0; // pixels; 0 until known
    int Format = 0;     // the codec's format code, -1 for not recognised
};

// The layout of a picture item: the file rows plus the pixel-size row and
// the multi-line EXIF row.
class TZarnelPictureItemProperties : public TZarnelFileItemProperties {
public:
    explicit TZarnelPictureItemProperties(TZarnel* parent = nullptr);

    TZarnelFileItemTextProperties Dimensions;
    TZarnelItemTextMultiLineProperties EXIF;
};

// The name of a codec format code; "Unknown picture format" for any other.
QString GetFileTypeString(int format);
// "(lossy)", "(lossless)" or empty for a code that is not known.
QString GetCompressionModeString(int format);
// The type text of a picture: the format's name, then a blank and the
// compression word when there is one.
QString PictureDescription(int format);

// What every picture loader thread shares; taken once when the pool starts.
class TPictureLoaderThreadParameters : public TMultiThreadObject {
public:
    int PictureWidth = 0;  // the thumbnail box, device pixels
    int PictureHeight = 0; // the thumbnail box, device pixels
    bool CenterIconsAbsolute = false;
    // Positions of sub-items are in 96-DPI pixels; the centring offset, which
    // is measured on the device-pixel thumbnail, is divided by this.
    double Scale = 1.0;
    TZarnel* Zarnel = nullptr;                  // the owning list
    TZarnelThreadMessageQueue* Queue = nullptr; // where the sub-items go
    TZarnelFont DimensionsFont;
    int DimensionsPosX = 0;
    int DimensionsPosY = 0;
    TZarnelFont EXIFFont;
    int EXIFPosX = 0;
    int EXIFPosY = 0;
};

// One picture to load.
class TPictureLoaderThreadWork : public TMultiThreadObject {
public:
    QString FileName;
    TZarnelItem* ParentZarnelItem = nullptr; // compared by the view, never followed here
    QUuid ParentGUID;
    int ListingID = 0;
    TZarnelPictureAlign Align = paCenter;
    TZarnelAnimation Animation = aXY;
    int AnimationX = 0;
    int AnimationY = 0;
    int AnimationDuration = 400;
    TZarnelAnimation TextAnimation = aXY;
    int TextAnimationX = 0;
    int TextAnimationY = 0;
    int TextAnimationDuration = 400;
    bool DimensionsVisible = true;
    bool EXIFVisible = true;
    TZarnelAnimation EXIFTextAnimation = aXY;
    int EXIFTextAnimationX = 0;
    int EXIFTextAnimationY = 0;
    int EXIFTextAnimationDuration = 400;
    int X = 0; // the thumbnail's position
    int Y = 0;
};

// The pixel-size row that a loader thread queues. For the formats whose size
// a header tells (BMP, JPEG, PNG, GIF) it also carries that size, which the
// list writes into the entry's data when it places the row.
class TPictureSizeText : public TZarnelItemText {
public:
    int PictureWidth = 0;  // 0 when not carried
    int PictureHeight = 0; // 0 when not carried
};

// What the pixel-size row of an entry says when its picture could not be
// loaded, from the load's failure or the run's reason for it ("is not a
// regular file" and "it is not a regular file" give "Not a regular file",
// "cannot be decoded" and an empty failure "Cannot be decoded").
QString PictureNotLoadedText(const QString& failure);

// Runs on a pool thread: loads the job's thumbnail and EXIF data and queues
// the thumbnail, the pixel-size row (replacing text row 2) and the EXIF row.
// A picture that cannot be loaded queues only the pixel-size row, saying
// PictureNotLoadedText.
void PictureLoaderWorker(const TPictureLoaderThreadParameters& parameters,
                         const TPictureLoaderThreadWork& work, TZarnelThreadMessageQueue& queue);

// A started pool at lower priority, one thread per processor, that runs
// PictureLoaderWorker for every job into parameters->Queue; it owns the
// parameters.
std::unique_ptr<TMultiThread2>
CreatePictureLoaderPool(std::unique_ptr<TPictureLoaderThreadParameters> parameters);

// The picture list: a file browser whose file entries are pictures. It never
// lists a folder; its host adds the files one by one with AddItem(FileName).
class TZarnelPictures : public TZarnelFilesystem {
public:
    // Raises an exception when the codec library is not loaded.
    explicit TZarnelPictures(QWidget* parent = nullptr);
    // Stops the picture pool (joining its threads) before anything it uses goes.
    ~TZarnelPictures() override;

    // The layout of picture items; ItemFileProperties still lays out folders.
    TZarnelPictureItemProperties ItemPictureProperties{this};
    // Folder entries are added as file-browser entries.
    bool ShowFolders = true;
    bool AutoAdjustItemHeightToPicture = false;
    bool MultiThreadedPictureLoading() const { return FMultiThreadedPictureLoading; }
    // False stops the picture pool; a later threaded add makes a new one.
    void SetMultiThreadedPictureLoading(bool value);

    void NeedDataClass(const TItemIDList& pidl, const QString& fileName, TZarnelFileData*& fileData) override;
    using TZarnelFilesystem::AddItem;
    // Folders go to the browser (with ShowFolders), everything else to the
    // picture add with its path.
    bool AddItem(const TItemIDList& pidl, const QString& itemName, uint32_t attributes, int listingID,
                 TZarnelFileData* fileData) override;
    // The picture add: true when an item was queued. listingID is not used;
    // the item belongs to the current listing.
    bool AddItem(const QString& fileName, const QString& itemName, uint32_t attributes, int listingID,
                 TZarnelFileData* fileData) override;

    // An item for a picture held in memory; the caller keeps its picture.
    // False for an empty picture.
    bool AddItem(const QImage& picture, const QString& caption, const QString& description);
    // The same for a 32-bit bitmap, which the item takes and shrinks in place.
    bool AddItem(std::unique_ptr<TBitmap32> picture, const QString& caption, const QString& description);

    // Queue a new name row; other entries as the browser does.
    void RenameItem(TZarnelItem* item, const QString& newName) override;
    // A pixel-size row from the pool also gives the entry's data its size.
    void AddLayerText(TZarnelItem& item, TZarnelItemText& text) override;
    // Queue a new type row, with the compression word of the file's format.
    void ReSetItemDescription(TZarnelItem* item, const QString& newDescription) override;

    // The browser's theme of the same colour, then the picture layout: a wide
    // details column, every row shown, 256 x 256 zooming thumbnails.
    void SetDefaultBlackColorTheme();
    void SetDefaultWhiteColorTheme();
    // As above with the name above a 256 x 220 thumbnail.
    void SetDefaultBlackColorThemeFileNameAbove();
    void SetDefaultWhiteColorThemeFileNameAbove();
    // One column of tiles: the thumbnail on top, its name centred below it.
    void SetDefaultWhiteColorIconViewTheme(int iconSize);

    // Many files at once: their names wait in order, and each FillSlice
    // (the host's timer) adds them for a slice of time, so that the window
    // paints in between. Waiting files count as listed.
    void AddFilesInSlices(const QStringList& fileNames);
    // Adds at most PendingFilesSlice waiting files, fewer once they took
    // milliseconds of SliceClock; at least one. The number taken.
    int AddPendingFiles(int milliseconds = PendingFilesSliceMs);
    int PendingFileCount() const { return int(FPendingFiles.size()); }
    static constexpr int PendingFilesSlice = 64;
    static constexpr int PendingFilesSliceMs = 25;
    // One tick of the host's timer, before UpdateDisplay: queued objects
    // are attached and waiting files added, in turns, until FillSliceMs of
    // SliceClock have passed or nothing is left (at least one of each), so
    // that a long list fills as fast as the work allows while the window
    // answers between ticks.
    void FillSlice();
    static constexpr int FillSliceMs = 25;
    // The entries of these files leave the list, attached, queued or still
    // waiting, without a look at the disk; the files stay as they are. The
    // number of entries removed.
    int RemoveEntriesOfFiles(const QSet<QString>& fileNames);
    // Adds one waiting file; AddItem(fileName) when not set.
    std::function<void(TZarnelPictures* sender, const QString& fileName)> OnAddPendingFile;
    // The files of the list in its order, without attaching anything: the
    // entries (those being deleted left out), those still queued, then those
    // waiting to be added.
    QStringList ListedFileNames() const;
    // The same, each with the folder it was listed in (none for the files
    // still waiting), to act on all of them without adding those first.
    void ListedEntries(QStringList& fileNames, std::vector<TZarnelListedEntry>& listed) const;
    // Also drops the waiting files.
    void Clear(bool animate) override;

    // The pool takes the layout and scale of the moment it starts.
    void StartPictureLoaderThreads();
    void StopPictureLoaderThreads();
    void ClearPictureLoaderThreadsWork();
    bool PictureLoaderThreadsActive() const { return FPictureLoader != nullptr; }

protected:
    std::vector<const TZarnelFileItemTextProperties*> ThemeRows() const override;
    // Waiting files that a trash or a delete took away are not added.
    void ForgetGoneFiles(const std::set<QString>& fileNames) override;
    // A waiting file is trashed only when it is a picture this list would
    // add: a regular file of a format the codec knows.
    std::function<bool(const QString& fileName)> TakesWaitingFile() const override;
    bool ShowsNameRow(const TZarnelFileData& data) const override;

private:
    void ApplyPictureTheme(TColor32 background, TColor32 text, TColor32 description, TColor32 size);
    void SetNameRowAbove(TColor32 color);
    // The name row on top and a 256 x 220 thumbnail below it; the white
    // variant also moves the thumbnail to the column's left edge.
    void SetThumbnailBelowName(TColor32 nameColor, bool fromLeftEdge);
    // The thumbnail sub-item at the icon layout's place, centred absolutely
    // when asked.
    void AddThumbnail(TZarnelItem& item, std::unique_ptr<TBitmap32> thumbnail) const;
    bool AddMemoryItem(int width, int height, const QString& caption, const QString& description,
                       std::unique_ptr<TBitmap32> thumbnail);
    void QueuePictureRow(TZarnelItem& item, int index, const TZarnelFileItemTextProperties& row,
                         const QString& text);
    std::unique_ptr<TPictureLoaderThreadWork> NewPictureJob(const QString& fileName) const;
    int PictureItemHeight(int width, int height) const;
    // The name (file name part of path), type and pixel-size rows.
    void AddPictureRows(TZarnelItem& item, const QString& path, const QString& description,
                        const QString& dimensions) const;

    bool FMultiThreadedPictureLoading = true;
    std::unique_ptr<TMultiThread2> FPictureLoader;
    std::deque<QString> FPendingFiles;
    bool FAddingPendingFiles = false;
};
