#pragma once
// A read-only stream over memory that the caller owns and keeps alive.

#include "platform/Streams.h"

class TReadMemoryStream : public TCustomMemoryStream {
public:
    TReadMemoryStream(const void* address, int64_t memorySize);
    // Raises: "TReadMemoryStream does not support Write().".
    int64_t Write(const void* buffer, int64_t count) override;
};
