#include "framework/TrovekProcessVirtualMemoryStream.h"

#include "platform/Exceptions.h"

#include <algorithm>

TVirtualMemoryStream::TVirtualMemoryStream(TStream* stream, int64_t startPosition, int64_t streamSize) {
    SetSource(stream, startPosition, streamSize);
}

void TVirtualMemoryStream::SetSource(TStream* stream, int64_t startPosition, int64_t streamSize) {
    SourceStream = stream;
    FStartPosition = startPosition;
    FStreamSize = streamSize;
    FCurrentPosition = startPosition;
}

int64_t TVirtualMemoryStream::Read(void* buffer, int64_t count) {
    if (!SourceStream) return 0;
    const int64_t left = FStartPosition + FStreamSize - FCurrentPosition;
    if (left <= 0 || count <= 0) return 0;
    SourceStream->Seek(FCurrentPosition, soBeginning);
    const int64_t n = SourceStream->Read(buffer, std::min(count, left));
    if (n > 0) FCurrentPosition += n;
    return n > 0 ? n : 0;
}

int64_t TVirtualMemoryStream::Write(const void* buffer, int64_t count) {
    if (!SourceStream) return 0;
    SourceStream->Seek(FCurrentPosition, soBeginning);
    const int64_t n = SourceStream->Write(buffer, count);
    if (n > 0) FCurrentPosition += n;
    return n > 0 ? n : 0;
}

int64_t TVirtualMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (!SourceStream) return 0;
    SourceStream->Seek(FCurrentPosition, soBeginning);
    int64_t pos = FCurrentPosition;
    switch (origin) {
    case soBeginning: pos = SourceStream->Seek(FStartPosition + offset, soBeginning); break;
    case soCurrent: pos = SourceStream->Seek(offset, soCurrent); break;
    case soEnd: pos = SourceStream->Seek(FStartPosition + FStreamSize - offset, soBeginning); break;
    }
    FCurrentPosition = pos;
    return FCurrentPosition - FStartPosition;
}

void TVirtualMemoryStream::SaveToStream(TStream& stream) {
    if (FStreamSize == 0 || !SourceStream) return;
    FCurrentPosition = FStartPosition;
    SourceStream->Seek(FStartPosition, soBeginning);
    stream.CopyFrom(*SourceStream, FStreamSize);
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
