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
#include <unordered_map>
#include <unordered_set>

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

// What a look at a picture file finds, on any thread: whether the picture
// list takes it, and all its entry shows besides the picture itself, so
// that the entry is made without another look at the file.
struct TPictureLook {
    QString FileName;
    // A regular file of a format the codec knows.
    bool Taken = false;
    // Nothing is there under the name (a link that leads nowhere too).
    bool Gone = false;
    bool IsFolder = false;
    // Why one not taken is refused, as said after its name: "the file is
    // gone", "it is not a regular file", "it cannot be read (...)"; empty
    // for one taken, and for a file that is no picture, which is passed over.
    QString Refusal;
    TItemIDList PIDL;
    int Format = -1;
    // From the header where its format tells them (BMP, JPEG, PNG, GIF) and
    // they were asked for; else 0.
    int Width = 0;
    int Height = 0;
    int64_t Size = 0;
    // Milliseconds since 1970 (UTC), 0 when unknown.
    int64_t LastWriteTime = 0, CreationTime = 0, LastAccessTime = 0;
    // The last write, local, and as the date row shows it.
    TDateTime FileDate;
    QString DateText;
    bool IsLink = false;
    // The folder it was read in, known by where it is.
    TZarnelListedEntry Listed;
};

// Looks at a picture file (an absolute path; any other is passed over):
// its folder is opened once as named, the file once through that folder,
// never when it is no regular file, and judged by that descriptor: its
// kind, size and times, its format by its signature (else by its name),
// and with headerSize its pixel size from the header.
TPictureLook LookAtPicture(const QString& fileName, bool headerSize);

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
    // the item belongs to the current listing. The file is looked at here
    // (LookAtPicture).
    bool AddItem(const QString& fileName, const QString& itemName, uint32_t attributes, int listingID,
                 TZarnelFileData* fileData) override;
    // A file by its name, looked at once here: a picture is added, a folder
    // goes to the browser (with ShowFolders); refusal (when given) receives
    // why a file is refused (empty for one added or passed over). Whether
    // an item was queued.
    bool AddPictureFile(const QString& fileName, QString* refusal = nullptr);
    void AddItem(const QString& fileName) override;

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
    // paints in between. Waiting files count as listed. Each is looked at
    // (LookAtPicture) by workers of the list's own, a few hundred ahead of
    // the first that waits, so that the window's thread never opens a file
    // to add it; without MultiThreadedPictureLoading, when its turn comes.
    // Only files are taken: a folder is refused as no regular file.
    void AddFilesInSlices(const QStringList& fileNames);
    // Adds at most PendingFilesSlice waiting files whose look has arrived,
    // in their order, fewer once they took milliseconds of SliceClock: a
    // picture becomes an entry, a file refused goes to
    // OnPendingFileRefused, one that is no picture is passed over (also one
    // vetoed by OnCanAdd). None
    // while the first waiting file's look has yet to arrive. The number
    // taken.
    int AddPendingFiles(int milliseconds = PendingFilesSliceMs);
    int PendingFileCount() const { return int(FPendingFiles.size()); }
    static constexpr int PendingFilesSlice = 64;
    static constexpr int PendingFilesSliceMs = 25;
    // How many waiting files are looked at ahead of their turn at most.
    static constexpr int LookAhead = 256;
    // Waits up to milliseconds for the looks asked for so far; whether all
    // have arrived (also when none are asked for).
    bool AwaitLooks(int milliseconds);
    // A waiting file refused when its turn came: look tells the name and
    // the reason (Refusal), and whether it was gone or a folder.
    std::function<void(TZarnelPictures* sender, const TPictureLook& look)> OnPendingFileRefused;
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
    // Whether a look reads the pixel size from the header: where the entry
    // needs it at once.
    bool SizeFromHeader() const;
    // The picture add of a file looked at; fileData as for AddItem.
    bool AddLookedAt(const TPictureLook& look, const QString& itemName, uint32_t attributes,
                     TZarnelFileData* fileData);
    // Asks the look workers about the waiting files up to LookAhead ahead.
    void AskLooks();
    // Takes the looks that have arrived.
    void ReceiveLooks();
    // Forgets the looks of the waiting files that leave (all without pred).
    void ForgetLooks(const std::function<bool(const QString& fileName)>& leaves = {});

    bool FMultiThreadedPictureLoading = true;
    std::unique_ptr<TMultiThread2> FPictureLoader;
    // A waiting file, and the ticket of the look asked for it (0: none yet).
    struct TWaitingFile {
        QString Name;
        uint64_t Look = 0;
    };
    std::deque<TWaitingFile> FPendingFiles;
    // The first this many waiting files have their looks asked for.
    size_t FLooksAsked = 0;
    uint64_t FNextLook = 1;
    std::unordered_set<uint64_t> FLooksAwaited;
    std::unordered_map<uint64_t, TPictureLook> FLooks;
    std::unique_ptr<TMultiThread2> FLooker;
    bool FAddingPendingFiles = false;
};
