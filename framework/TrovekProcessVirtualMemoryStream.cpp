/*
 * A stream over the range from start to start plus size of another stream, reached through a
 * shared TWindowSource so that releasing the source turns every window into an empty one.
 * FCurrentPosition is an absolute position in the source, and each operation seeks the source
 * there first because other windows may share and move it.
 */
#include "framework/TrovekProcessVirtualMemoryStream.h"

#include "platform/Exceptions.h"

#include <algorithm>

void TWindowSource::Release() {
    // Clearing the pointer makes SourceStream null, so every window then reads and sizes as empty.
    if (FOwned) delete FStream;
    FStream = nullptr;
}

TWindowSourceRef OwnedWindowSource(std::unique_ptr<TStream> stream) {
    return std::make_shared<TWindowSource>(stream.release(), true);
}

TWindowSourceRef BorrowedWindowSource(TStream* stream) {
    return std::make_shared<TWindowSource>(stream, false);
}

TVirtualMemoryStream::TVirtualMemoryStream(TStream* stream, int64_t startPosition, int64_t streamSize) {
    SetSource(stream, startPosition, streamSize);
}

TVirtualMemoryStream::TVirtualMemoryStream(TWindowSourceRef source, int64_t startPosition,
                                           int64_t streamSize) {
    SetSource(std::move(source), startPosition, streamSize);
}

void TVirtualMemoryStream::SetSource(TStream* stream, int64_t startPosition, int64_t streamSize) {
    SetSource(stream ? BorrowedWindowSource(stream) : nullptr, startPosition, streamSize);
}

void TVirtualMemoryStream::SetSource(TWindowSourceRef source, int64_t startPosition, int64_t streamSize) {
    FSource = std::move(source);
    FStartPosition = startPosition;
    FStreamSize = streamSize;
    FCurrentPosition = startPosition;
}

int64_t TVirtualMemoryStream::Read(void* buffer, int64_t count) {
    TStream* const source = SourceStream();
    if (!source) return 0;
    // Reads stop at the window's end: start 100, size 50 and position 130 leave 20, so a 64-byte
    // read gives 20.
    const int64_t left = FStartPosition + FStreamSize - FCurrentPosition;
    if (left <= 0 || count <= 0) return 0;
    source->Seek(FCurrentPosition, soBeginning);
    const int64_t n = source->Read(buffer, std::min(count, left));
    if (n > 0) FCurrentPosition += n;
    return n > 0 ? n : 0;
}

int64_t TVirtualMemoryStream::Write(const void* buffer, int64_t count) {
    TStream* const source = SourceStream();
    if (!source) return 0;
    source->Seek(FCurrentPosition, soBeginning);
    const int64_t n = source->Write(buffer, count);
    if (n > 0) FCurrentPosition += n;
    return n > 0 ? n : 0;
}

int64_t TVirtualMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    TStream* const source = SourceStream();
    if (!source) return 0;
    // Positioning the source first lets soCurrent count from this window's place rather than from
    // wherever another user left the source.
    source->Seek(FCurrentPosition, soBeginning);
    int64_t pos = FCurrentPosition;
    switch (origin) {
    case soBeginning:
        pos = source->Seek(FStartPosition + offset, soBeginning);
        break;
    case soCurrent:
        pos = source->Seek(offset, soCurrent);
        break;
    case soEnd:
        // Counts back from the window's end without clamping: start 100, size 50 and offset 10
        // give 140, returned as 40.
        pos = source->Seek(FStartPosition + FStreamSize - offset, soBeginning);
        break;
    }
    FCurrentPosition = pos;
    // The result is relative to the window's start; an unknown origin leaves the position where it
    // was.
    return FCurrentPosition - FStartPosition;
}

void TVirtualMemoryStream::SaveToStream(TStream& stream) {
    TStream* const source = SourceStream();
    if (FStreamSize == 0 || !source) return;
    FCurrentPosition = FStartPosition;
    source->Seek(FStartPosition, soBeginning);
    // Copies the whole window whatever the current position, then leaves the position at the
    // window's end.
    stream.CopyFrom(*source, FStreamSize);
    FCurrentPosition = FStartPosition + FStreamSize;
}

void TVirtualMemoryStream::Clear() {
    throw Exception(QStringLiteral("TVirtualMemoryStream.Clear() not supported."));
}

void TVirtualMemoryStream::LoadFromStream(TStream&) {
    throw Exception(QStringLiteral("TVirtualMemoryStream.LoadFromStream() not supported."));
}

void TVirtualMemoryStream::SetSize(int64_t) {
    throw Exception(QStringLiteral("TVirtualMemoryStream.SetSize() not supported."));
}
