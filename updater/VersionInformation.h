#pragma once
// What an installed program file says about its own version. A Windows
// program (run under a compatibility layer) carries a version resource; a
// native program owned by an installed package is described by the package
// database; any other file has no version information.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

class QObject;

// The version strings of a program file.
struct TEXEVersionData {
    QString CompanyName;
    QString FileDescription;
    QString FileVersion;
    QString InternalName;
    QString LegalCopyright;
    QString LegalTrademarks;
    QString OriginalFileName;
    QString ProductName;
    QString ProductVersion;
    QString Comments;
    QString PrivateBuild;
    QString SpecialBuild;
};

// Random access to the bytes of a file; Read fails for any range not wholly
// inside it.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    virtual int64_t Size() const = 0;
    virtual bool Read(int64_t offset, int64_t length, QByteArray& bytes) const = 0;
};

class TMemoryByteSource : public TByteSource {
public:
    explicit TMemoryByteSource(QByteArray bytes) : FBytes(std::move(bytes)) {}
    int64_t Size() const override { return FBytes.size(); }
    bool Read(int64_t offset, int64_t length, QByteArray& bytes) const override;

private:
    QByteArray FBytes;
};

enum TPEVersionReading {
    pevNotPE,                // not a Windows program file
    pevNoVersionInformation, // a program file without (readable) version information
    pevRead                  // data holds the strings of the first translation
};

// Reads a Windows program file's version resource as the system's version
// functions do: the first translation of "\VarFileInfo\Translation", then
// the twelve strings of "\StringFileInfo\<language><code page>\". Every
// offset and length is checked against the file, so any bytes are safe.
TPEVersionReading ReadPEVersionStrings(const TByteSource& source, TEXEVersionData& data);

// The version of the installed package that owns the file: FileVersion is
// the version its authors gave (without epoch and packaging revision),
// ProductVersion the package's whole version, FileDescription its summary,
// CompanyName its maintainer, ProductName the package. False when no
// installed package owns the file or the package database cannot be asked.
bool ReadPackageVersionStrings(const QString& fileName, TEXEVersionData& data);
// The answer ReadPackageVersionStrings would give without asking, when one
// is known for the file as it is now: true, with owned and data set.
bool KnownPackageVersionStrings(const QString& fileName, bool& owned, TEXEVersionData& data);
// ReadPackageVersionStrings on a worker thread of the lookups' own pool
// (never Qt's global one): done gets the answer on context's thread, unless
// context has gone by then. A query that hangs is given up after the
// time-out, with everything it started; so are the lookups still waiting
// then (their askers are told "not known"), as the database would keep them
// waiting as long.
constexpr int PackageLookupThreads = 2;
void ReadPackageVersionStringsLater(const QString& fileName, QObject* context,
                                    std::function<void(bool owned, const TEXEVersionData& data)> done);
// Ends every lookup, running or waiting (their askers are told "not
// known"); the pool's threads are free on return. Lookups asked later run.
void StopPackageLookups();
// How long one query of the package database may take; 10 seconds unless set.
void SetPackageQueryTimeout(int milliseconds);
int GetPackageQueryTimeout();
// "1:2.38.1+dfsg-4" gives "2.38.1": the leading numbers and dots of the
// version without its epoch and revision.
QString UpstreamVersion(const QString& packageVersion);

// What the file itself says: pevRead with data for a Windows program with
// version information, pevNotPE when only the package database can tell,
// pevNoVersionInformation otherwise (also for a file that cannot be read).
TPEVersionReading ReadFileVersionStrings(const QString& fileName, TEXEVersionData& data);
// Fills data and returns true when the file carries version information.
bool TryReadVersionStrings(const QString& fileName, TEXEVersionData& data);
// All fields empty when the file has no version information.
TEXEVersionData ReadVersionStrings(const QString& fileName);
