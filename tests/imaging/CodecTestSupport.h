#pragma once
// Shared set-up of the codec tests: the real library, loaded for each test
// and fully released afterwards, so that tests with stand-in libraries start
// from an unloaded binding.

#include "imaging/FreeImageBinding.h"

#include <FreeImage.h> // format codes and flags

#include <gtest/gtest.h>

inline void ReleaseFreeImageCompletely() {
    while (UnloadFreeImageLibrary()) {
    }
}

class TCodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        ReleaseFreeImageCompletely();
        SetFreeImageLibraryName("libfreeimage.so.3");
        ASSERT_TRUE(LoadFreeImageLibrary());
    }
    void TearDown() override { ReleaseFreeImageCompletely(); }
};
