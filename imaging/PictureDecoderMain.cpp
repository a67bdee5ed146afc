// PellatrixPictureDecoder: decodes one picture for Pellatrix in a process
// of its own (see imaging/PictureDecoder.h).
#include "imaging/PictureDecoder.h"

int main(int argc, char** argv) {
    return PictureDecoderMain(argc, argv);
}
