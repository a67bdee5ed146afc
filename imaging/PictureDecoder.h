#pragma once
// The decoder process: pictures of the formats whose reader is the codec's
// own code are decoded in a process of their own, as desktop thumbnailers
// do, so that a damaged file that brings that reader down ends only that
// process, and the picture is skipped with the reason.
//
// The decoder reads the picture from the descriptor the program opened
// (its standard input) and answers on its standard output: the decoded
// size, why it failed or why the file was not read whole, then the pixels.

#include <QString>

// The decoder program: "PellatrixPictureDecoder" beside this program
// unless set.
QString PictureDecoderProgram();
// Sets the decoder program (tests and benchmarks run the one they built);
// empty sets the default again.
void SetPictureDecoderProgram(const QString& program);

// The processor seconds a decoder may take (600 unless set): a reader that
// a damaged file sends round for good is ended, and the picture skipped.
void SetPictureDecoderSeconds(int seconds);

// Ends every decoder still running, and lets none start from now on: the
// waits for their answers end at once. Called when the program ends.
void EndPictureDecoders();

// The decoder program's work, given its command line.
int PictureDecoderMain(int argc, char** argv);
