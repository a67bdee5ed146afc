/*
 * Puts a fixed buffer (FBuf, BufferSize) in front of another stream, used for either reading or
 * writing at any one time. FStreamPos is the underlying offset of the buffer's first byte, FBufPos
 * the cursor within the buffer and FBufSize how many buffer bytes are valid. Switching direction
 * writes out any pending bytes and moves FStreamPos past the cursor. FStreamSize is kept locally,
 * so seeking from the end needs no call to the wrapped stream.
 */
#include "framework/TrovekProcessBufferedStream.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cstring>

TBufferedStream::TBufferedStream(TStream& stream)
    : FStream(&stream), FStreamPos(stream.Position()), FStreamSize(stream.Size()) {}

TBufferedStream::~TBufferedStream() {
    // A failing write-out cannot be reported from here; callers that need to
    // know call Flush first.
    try {
        if (FWriting && FBufSize > 0) WriteOut();
    } catch (const Exception&) {
    }
}

// Writes the whole filled buffer at FStreamPos but leaves every position unchanged; each caller
// advances or resets them itself.
void TBufferedStream::WriteOut() {
    const int32_t n = FBufSize;
    FStream->Seek(FStreamPos, soBeginning);
    FStream->WriteBuffer(FBuf, n);
}

void TBufferedStream::Flush() {
    if (FWriting && FBufSize > 0) {
        WriteOut();
        // Advances by the cursor, not the filled length, so after a seek back inside the buffer
        // the stream position lands where the cursor was.
        FStreamPos += FBufPos;
        FBufPos = 0;
        FBufSize = 0;
        FStream->Seek(FStreamPos, soBeginning);
    }
}

int64_t TBufferedStream::Read(void* buffer, int64_t count) {
    if (FWriting) {
        if (FBufSize > 0) WriteOut();
        FWriting = false;
        FStreamPos += FBufPos;
        FStream->Seek(FStreamPos, soBeginning);
        FBufPos = 0;
        FBufSize = 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // Buffer used up: refill from the next offset. A read that returns nothing ends the loop,
        // so fewer than count bytes may come back.
        if (FBufPos == FBufSize) {
            FStreamPos += FBufSize;
            FBufPos = 0;
            FBufSize = 0;
            FStream->Seek(FStreamPos, soBeginning);
            const int64_t got = FStream->Read(FBuf, BufferSize);
            if (got <= 0) break;
            FBufSize = int32_t(got);
        }
        const int64_t n = std::min<int64_t>(count - done, FBufSize - FBufPos);
        std::memcpy(out + done, FBuf + FBufPos, size_t(n));
        FBufPos += int32_t(n);
        done += n;
    }
    return done;
}

int64_t TBufferedStream::Write(const void* buffer, int64_t count) {
    if (!FWriting) {
        FWriting = true;
        FStreamPos += FBufPos;
        FStream->Seek(FStreamPos, soBeginning);
        FBufPos = 0;
        FBufSize = 0;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t n = std::min<int64_t>(count - done, BufferSize - FBufPos);
        std::memcpy(FBuf + FBufPos, in + done, size_t(n));
        FBufPos += int32_t(n);
        done += n;
        // Only writing past the old end grows the buffer; e.g. FBufSize 10, cursor moved back to
        // 4, 3 bytes written gives FBufPos 7, so length and stream size stay.
        if (FBufPos > FBufSize) {
            FBufSize = FBufPos;
            FStreamSize = std::max(FStreamSize, FStreamPos + FBufSize);
        }
        if (FBufSize == BufferSize) {
            WriteOut();
            FStreamPos += BufferSize;
            FBufPos = 0;
            FBufSize = 0;
        }
    }
    return count;
}

int64_t TBufferedStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target = 0;
    switch (origin) {
    case soBeginning: target = offset; break;
    case soCurrent: target = FStreamPos + FBufPos + offset; break;
    // A positive offset moves back from the end; the target is then clamped to 0..FStreamSize.
    case soEnd: target = FStreamSize - offset; break;
    }
    target = std::clamp<int64_t>(target, 0, FStreamSize);
    // A target inside the buffered span only moves the cursor; e.g. FStreamPos 1000, FBufSize
    // 4096, target 1500 gives FBufPos 500.
    if (target >= FStreamPos && target <= FStreamPos + FBufSize) {
        FBufPos = int32_t(target - FStreamPos);
        return target;
    }
    if (FWriting && FBufSize > 0) WriteOut();
    FStream->Seek(target, soBeginning);
    FStreamPos = target;
    FBufPos = 0;
    FBufSize = 0;
    return target;
}

void TBufferedStream::SetSize(int64_t newSize) {
    if (newSize == FStreamSize) return;
    if (FWriting && FBufSize > 0) WriteOut();
    FStream->SetSize(newSize);
    FStreamSize = newSize;
    // The position is left at the new end.
    FStreamPos = newSize;
    FBufPos = 0;
    FBufSize = 0;
}
