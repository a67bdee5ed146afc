#pragma once
// The parameter set of every configurable step, with its defaults. The main
// window creates one per member at start-up; a member's clone copies it.

#include "framework/TrovekProcess.h"
#include "platform/DateTime.h"

#include <QString>
#include <cstdint>
#include <memory>

// Stored in a parameter set as one byte, in presets as a 32-bit integer.
// Values read from a preset are kept as they are, also outside the list.
enum TFlipMode : uint8_t {
    fmHorizontal = 0, // mirror left to right
    fmVertical = 1,   // mirror top to bottom
};

enum TEXIFOption : uint8_t {
    eoTransfer = 0, // keep the metadata read from the source
    eoNo = 1,       // write no metadata
    eoCreate = 2,   // start from an empty metadata block
};

// Codec format codes of the output formats.
enum : int32_t {
    SaveFormatBMP = 0,
    SaveFormatJPEG = 2,
    SaveFormatPNG = 13,
    SaveFormatTIFF = 18,
    SaveFormatGIF = 25,
    SaveFormatJPEG2000 = 30,
};

// Clone through the copy constructor: every field is copied.
template <class TDerived> class TMyTrovekParameters : public TTrovekParametersBase {
public:
    std::unique_ptr<TTrovekParametersBase> Clone() const override {
        return std::make_unique<TDerived>(static_cast<const TDerived&>(*this));
    }
};

class TMyTrovekParametersLoader : public TMyTrovekParameters<TMyTrovekParametersLoader> {
public:
    int32_t ResamplerIndex = 4; // cubic
};

class TMyTrovekParametersResize : public TMyTrovekParameters<TMyTrovekParametersResize> {
public:
    int32_t Width = 1920;
    int32_t Height = 1080;
    bool KeepAspectRatio = true;
    int32_t ResamplerIndex = 4;
};

class TMyTrovekParametersRotate : public TMyTrovekParameters<TMyTrovekParametersRotate> {
public:
    int32_t RotateAmount = 90; // 0 = by the EXIF orientation, 90, 180, 270
};

class TMyTrovekParametersFlip : public TMyTrovekParameters<TMyTrovekParametersFlip> {
public:
    TFlipMode FlipMode = fmHorizontal;
};

class TMyTrovekParametersSave : public TMyTrovekParameters<TMyTrovekParametersSave> {
public:
    int32_t Format = SaveFormatJPEG;
    int32_t JPEGQuality = 100; // 10 to 100
    int32_t JPEGChroma = 1;    // 0 4:1:1, 1 4:2:0, 2 4:2:2, 3 4:4:4
    bool JPEGProgressive = false;
    bool PNGInterlaced = false;
    bool PNG256 = false; // reduced to a 256-colour palette
    bool BMPRLE = false;
    int32_t JPEG2000Quality = 16; // compression ratio N for N:1, 1 to 512
    int32_t TIFFCompression = 0;  // 0 LZW, 1 PackBits, 2 Deflate, 3 Adobe Deflate, 4 JPEG, 5 none
    QString OutputFolder = QStringLiteral("Pellatrix Output/"); // absolute, or under the Pictures folder
    bool OutputFolderIsSubFolderOfMyPictures = true;
    bool DeleteSource = false;
    TEXIFOption EXIFOption = eoTransfer;
    bool ChangeTitle = false;
    QString Title = QStringLiteral("My title");
    bool ChangeAuthor = false;
    QString Author = QStringLiteral("My name");
    bool ChangeCopyright = false;
    QString Copyright = QStringLiteral("Copyright © 2019 by My company");
    bool ChangeDescription = false;
    QString Description = QStringLiteral("My description");
    bool ChangeComment = false;
    QString Comment = QStringLiteral("My comment");
    bool ChangeSubject = false;
    QString Subject = QStringLiteral("My subject");
    bool ChangeKeywords = false;
    QString Keywords = QStringLiteral("Keyword1, keyword2");
};

// The limit of the "EXIF info" case: a date (whole days) and a time of day.
class TMyTrovekParametersCaseByEXIF : public TTrovekParametersBase {
public:
    // The limit starts at the current local date and time.
    TMyTrovekParametersCaseByEXIF();
    // Copies TypeIndex; the copy's limit is the moment it is made.
    std::unique_ptr<TTrovekParametersBase> Clone() const override;

    int32_t TypeIndex = 0; // 0 date taken, 1 flash
    TDateTime ValueDate;
    TDateTime ValueTime;
};

class TMyTrovekParametersLighten : public TMyTrovekParameters<TMyTrovekParametersLighten> {
public:
    int32_t Amount = 10; // added to red, green and blue
    double Gamma = 1.0;
};

class TMyTrovekParametersInvert : public TMyTrovekParameters<TMyTrovekParametersInvert> {
public:
    bool InvertA = false;
    bool InvertR = true;
    bool InvertG = true;
    bool InvertB = true;
};

class TMyTrovekParametersTwirl : public TMyTrovekParameters<TMyTrovekParametersTwirl> {
public:
    float Amount = 0.001f;
};

class TMyTrovekParametersBloat : public TMyTrovekParameters<TMyTrovekParametersBloat> {
public:
    float Amount = 0.1f;
};

class TMyTrovekParametersSaveFileName : public TMyTrovekParameters<TMyTrovekParametersSaveFileName> {
public:
    QString Template = QStringLiteral("{o} {n}{e}");
    int32_t StartIndexingFrom = 1;
};

// A member's parameters taken as the step's class; none when it has others.
template <class P> P* ParametersOf(const TTrovekBase* member) {
    return member ? dynamic_cast<P*>(member->Parameters.get()) : nullptr;
}
