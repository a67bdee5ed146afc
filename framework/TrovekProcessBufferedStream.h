#pragma once
// A 1024-byte read and write buffer over another stream (not owned).
// Seeking from the end counts backwards: size minus offset.

#include "platform/Streams.h"

class TBufferedStream : public TStream {
public:
    static constexpr int BufferSize = 1024;

    explicit TBufferedStream(TStream& stream);
    ~TBufferedStream() override; // writes what is still buffered

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FStreamSize; }
    void SetSize(int64_t newSize) override;

    // Writes the buffered bytes now (raises EWriteError when they do not fit).
    void Flush();

private:
    void WriteOut();

    uint8_t FBuf[BufferSize];
    int32_t FBufPos = 0;
    int32_t FBufSize = 0;
    TStream* FStream;
    int64_t FStreamPos;
    int64_t FStreamSize;
    bool FWriting = false;
};
