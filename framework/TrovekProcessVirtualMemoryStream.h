#pragma once
// A window onto a range of another stream (not owned). It stands where a
// memory payload stands but holds no memory of its own. Seeking from the end
// counts backwards from the window's end; positions are not clamped.

#include "platform/Streams.h"

class TVirtualMemoryStream : public TMemoryStream {
public:
    TVirtualMemoryStream() = default;
    TVirtualMemoryStream(TStream* stream, int64_t startPosition, int64_t streamSize);
    void SetSource(TStream* stream, int64_t startPosition, int64_t streamSize);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FStreamSize; }
    void SaveToStream(TStream& stream) override;

    // Not supported on a window: each raises its fixed message.
    void Clear() override;
    void LoadFromStream(TStream& stream) override;
    void SetSize(int64_t newSize) override;

    TStream* SourceStream = nullptr;
    int64_t StartPosition() const { return FStartPosition; }

private:
    int64_t FStartPosition = 0;
    int64_t FStreamSize = 0;
    int64_t FCurrentPosition = 0;
};
