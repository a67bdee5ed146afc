#pragma once
// How pixel routines run: whether their fast paths are used (they give the
// same bytes as the plain paths, which stay for reference and tests) and on
// how many threads the rows of one call are shared. Every call stays
// synchronous; settings are read when a call starts.

#include <functional>

bool PixelFastPaths();
void SetPixelFastPaths(bool value);

// 0 (the default) means one thread per processor.
int PixelThreadCount();
void SetPixelThreadCount(int value);

// Runs body(first, last) over the rows [0, count) split into contiguous
// bands, on up to PixelThreadCount() threads when fast paths are on and each
// band gets at least minRows rows; otherwise on the calling thread. The
// calling thread takes bands too; the others come from workers that stay
// for later calls until they have been idle for a few seconds (one set for
// each thread priority that calls, so bands run at their caller's
// priority). Calls may come from several threads at once and from within a
// band. The first exception of any band is raised again once all bands are
// done.
void ParallelRows(int count, int minRows, const std::function<void(int first, int last)>& body);

// Clears the upper halves of the calling thread's vector registers, where
// the processor has them. Library code (Qt's string hashing) leaves them
// marked in use, and until something clears them every plain vector
// instruction of the thread pays for them: the weights of a resize then
// take half as long again.
void ClearVectorUpperHalves();
