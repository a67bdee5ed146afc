// PellatrixPictureDecoder: decodes one picture for Pellatrix in a process
// of its own (see imaging/PictureDecoder.h).
#include "imaging/PictureDecoder.h"

// In the sanitizer builds: what the codec leaks on a damaged file goes with
// the process, which ends right after it answered.
extern "C" int __lsan_is_turned_off() {
    return 1;
}

int main(int argc, char** argv) {
    return PictureDecoderMain(argc, argv);
}
