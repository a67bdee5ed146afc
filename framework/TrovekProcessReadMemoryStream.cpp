/*
 * Wraps memory that the caller owns as a read-only stream; a negative size is treated as empty,
 * and any write raises.
 */
#include "framework/TrovekProcessReadMemoryStream.h"

#include "platform/Exceptions.h"

TReadMemoryStream::TReadMemoryStream(const void* address, int64_t memorySize) {
    SetPointer(const_cast<void*>(address), memorySize < 0 ? 0 : memorySize);
}

int64_t TReadMemoryStream::Write(const void*, int64_t) {
    throw Exception(QStringLiteral("TReadMemoryStream does not support Write()."));
}
