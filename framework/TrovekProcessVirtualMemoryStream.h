#pragma once
// A window onto a range of another stream. It stands where a memory payload
// stands but holds no memory of its own. Seeking from the end counts
// backwards from the window's end; positions are not clamped.
//
// Windows reach their source through a shared TWindowSource. Whoever holds
// the source releases it when the stream goes away (a storage that closes
// its file, a frame that drops its payload); every window onto it then reads
// as empty instead of touching a freed stream.

#include "platform/Streams.h"

#include <memory>

class TWindowSource {
public:
    TWindowSource(TStream* stream, bool owned) : FStream(stream), FOwned(owned) {}
    ~TWindowSource() { Release(); }
    TWindowSource(const TWindowSource&) = delete;
    TWindowSource& operator=(const TWindowSource&) = delete;

    TStream* Stream() const { return FStream; }
    bool Owned() const { return FOwned; }
    // Frees the stream when owned; either way windows no longer reach it.
    void Release();

private:
    TStream* FStream;
    bool FOwned;
};

using TWindowSourceRef = std::shared_ptr<TWindowSource>;

// A source that frees its stream when released.
TWindowSourceRef OwnedWindowSource(std::unique_ptr<TStream> stream);
// A source over a stream that its owner keeps alive as long as windows read it.
TWindowSourceRef BorrowedWindowSource(TStream* stream);

class TVirtualMemoryStream : public TMemoryStream {
public:
    TVirtualMemoryStream() = default;
    TVirtualMemoryStream(TStream* stream, int64_t startPosition, int64_t streamSize);
    TVirtualMemoryStream(TWindowSourceRef source, int64_t startPosition, int64_t streamSize);
    void SetSource(TStream* stream, int64_t startPosition, int64_t streamSize);
    void SetSource(TWindowSourceRef source, int64_t startPosition, int64_t streamSize);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    // The window length; 0 once the source is gone.
    int64_t Size() override { return SourceStream() ? FStreamSize : 0; }
    void SaveToStream(TStream& stream) override;

    // Not supported on a window: each raises its fixed message.
    void Clear() override;
    void LoadFromStream(TStream& stream) override;
    void SetSize(int64_t newSize) override;

    TStream* SourceStream() const { return FSource ? FSource->Stream() : nullptr; }
    const TWindowSourceRef& Source() const { return FSource; }
    int64_t StartPosition() const { return FStartPosition; }

private:
    TWindowSourceRef FSource;
    int64_t FStartPosition = 0;
    int64_t FStreamSize = 0;
    int64_t FCurrentPosition = 0;
};
