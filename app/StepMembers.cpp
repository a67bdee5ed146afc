/*
 * Builds the members a process is made of and fills in everything but their work handlers. Each
 * member is a Qt child of owner, with its component name, shown name, icon index and fixed
 * identity. Tasks and cases also declare the payload class for both input and output, and name the
 * root as their parent process. The root is the only member that takes the file-name list, and the
 * results member takes a payload but declares no output. After the cases get their branch names,
 * each configurable member receives a default parameter set and its settings reader and writer.
 */
#include "app/StepMembers.h"

#include "app/MyTrovekData.h"
#include "app/StepParameters.h"
#include "app/StepSettings.h"

#include <QUuid>

namespace {

// Shared by every member, including the root and the results member: owner as the Qt parent, the
// component name as objectName, the shown task name, the icon index and the fixed identity.
// QUuid::fromString yields a null id for text it cannot parse.
template <class T>
T* NewMember(QObject* owner, const char* componentName, const char* taskName, int imageIndex,
             const char* id) {
    auto* member = new T(owner);
    member->setObjectName(QString::fromLatin1(componentName));
    member->SetTaskName(QString::fromUtf8(taskName));
    member->SetImageIndex(imageIndex);
    member->SetIDGuid(QUuid::fromString(QLatin1String(id)));
    return member;
}

// Every task and case takes and gives a picture.
template <class T>
T* NewStep(QObject* owner, TTrovekProcess* process, const char* componentName, const char* taskName,
           int imageIndex, const char* id) {
    // Declaring TMyTrovekData as both input and output, and the root as parent process, binds each
    // task and case to the picture payload.
    T* member = NewMember<T>(owner, componentName, taskName, imageIndex, id);
    member->SetInputClass(&TMyTrovekData::staticMetaObject);
    member->SetOutputClass(&TMyTrovekData::staticMetaObject);
    member->SetParentProcess(process);
    return member;
}

// A configurable step: its parameter set with defaults and its settings handlers.
template <class P, class M, class F> void Configure(M* member, F load, F save) {
    // The member owns the new set through its unique_ptr, which replaces any set it had. load and
    // save share the type F, so both handlers must have the same signature.
    member->Parameters = std::make_unique<P>();
    member->OnSettingsLoad = load;
    member->OnSettingsSave = save;
}

} // namespace

TTrovekTaskList TStepMembers::Prototypes() const {
    // The Loader comes first, then the other tasks, then the cases, with "Save picture" last:
    // fourteen entries, with the root left out.
    return {TrovekTask5, TrovekTask1, TrovekTask2,  TrovekTask3, TrovekTask4, TrovekTask6, TrovekTask7,
            TrovekTask8, TrovekTask9, TrovekTask10, TrovekCase1, TrovekCase2, TrovekCase3, TrovekResults1};
}

TStepMembers CreateStepMembers(QObject* owner) {
    TStepMembers m;
    // The root's own icon is never shown: the start item's icon is drawn by the editor's host.
    m.TrovekProcess1 = NewMember<TTrovekProcess>(owner, "TrovekProcess1", "Input file", 5,
                                                 "{1C3C40C4-7B92-4BE2-9805-A2ABA3322105}");
    // The root takes the list of file names and gives payloads, so any step placed after it must
    // accept TMyTrovekData.
    m.TrovekProcess1->SetInputClass(&TStrings::staticMetaObject);
    m.TrovekProcess1->SetOutputClass(&TMyTrovekData::staticMetaObject);
    TTrovekProcess* p = m.TrovekProcess1;

    m.TrovekTask5 =
        NewStep<TTrovekTask>(owner, p, "TrovekTask5", "Loader", 6, "{7E3645F6-B472-4767-829A-DD9599314007}");
    m.TrovekTask1 =
        NewStep<TTrovekTask>(owner, p, "TrovekTask1", "Resize", 2, "{F47578EF-091A-4441-A025-EE8D74E67D3C}");
    m.TrovekTask2 =
        NewStep<TTrovekTask>(owner, p, "TrovekTask2", "Rotate", 3, "{A03E7266-DB33-41A8-918C-B18579C2E971}");
    m.TrovekTask3 = NewStep<TTrovekTask>(owner, p, "TrovekTask3", "Grayscale", 4,
                                         "{A85B15FC-2BC5-4162-9B31-65A5063BEC83}");
    m.TrovekTask4 =
        NewStep<TTrovekTask>(owner, p, "TrovekTask4", "Flip", 5, "{C0FCD846-68B6-421C-84CB-354226100F31}");
    m.TrovekTask6 = NewStep<TTrovekTask>(owner, p, "TrovekTask6", "Lighten/darken", 9,
                                         "{37322204-C0EF-4A74-99A8-8A50631F7BFB}");
    m.TrovekTask7 =
        NewStep<TTrovekTask>(owner, p, "TrovekTask7", "Invert", 10, "{9B6D7E83-CBEE-4A61-A5D5-2163824623BE}");
    m.TrovekTask8 =
        NewStep<TTrovekTask>(owner, p, "TrovekTask8", "Twirl", 11, "{4301E45D-6401-4BA0-9E43-80CCE337660A}");
    m.TrovekTask9 =
        NewStep<TTrovekTask>(owner, p, "TrovekTask9", "Bloat", 12, "{B4660A64-236C-4715-A01E-2CA0BC8A1004}");
    m.TrovekTask10 = NewStep<TTrovekTask>(owner, p, "TrovekTask10", "File name", 13,
                                          "{1BB49F67-88EF-4DD4-86D5-214EBE5E9282}");
    m.TrovekCase1 = NewStep<TTrovekCase>(owner, p, "TrovekCase1", "Lossy or lossless", 7,
                                         "{739D3C14-0FE5-4443-8D73-6ADEB23775E8}");
    m.TrovekCase2 = NewStep<TTrovekCase>(owner, p, "TrovekCase2", "EXIF info", 14,
                                         "{790834E0-0EDD-461A-8D88-ED6C7DB9AEF1}");
    m.TrovekCase3 = NewStep<TTrovekCase>(owner, p, "TrovekCase3", "Bit depth", 15,
                                         "{ACEF2075-477D-423F-A582-2DD8EBAE4168}");
    // Made with NewMember rather than NewStep, so it gets an input class and a parent process (set
    // below) but declares no output class.
    m.TrovekResults1 = NewMember<TTrovekResults>(owner, "TrovekResults1", "Save picture", 8,
                                                 "{F0C7FD39-BA49-4EB8-BD5E-FBFCCF40BA69}");
    m.TrovekResults1->SetInputClass(&TMyTrovekData::staticMetaObject);
    m.TrovekResults1->SetParentProcess(p);

    // The branch names follow the handler's OutputCase numbers: "lossy" is branch 0. This case is
    // the only one given names without a count.
    m.TrovekCase1->SetCaseNames(
        {QStringLiteral("Input image format is lossy"), QStringLiteral("Input image format is lossless")});
    m.TrovekCase2->SetCaseCount(3);
    // Three branches: 0 and 1 come from the chosen test, and 2 is taken when the tag is missing.
    // The names are those for TypeIndex 0, the default.
    m.TrovekCase2->SetCaseNames(ExifCaseNames(0));
    m.TrovekCase3->SetCaseCount(5);
    m.TrovekCase3->SetCaseNames({QStringLiteral("8 bit or less"), QStringLiteral("16 bit"),
                                 QStringLiteral("24 bit"), QStringLiteral("32 bit"),
                                 QStringLiteral("48 bit or more")});

    // Grayscale, the root, and the lossy and bit-depth cases get no parameter set; their handlers
    // read none.
    Configure<TMyTrovekParametersLoader>(m.TrovekTask5, TrovekTask5SettingsLoad, TrovekTask5SettingsSave);
    Configure<TMyTrovekParametersResize>(m.TrovekTask1, TrovekTask1SettingsLoad, TrovekTask1SettingsSave);
    Configure<TMyTrovekParametersRotate>(m.TrovekTask2, TrovekTask2SettingsLoad, TrovekTask2SettingsSave);
    Configure<TMyTrovekParametersFlip>(m.TrovekTask4, TrovekTask4SettingsLoad, TrovekTask4SettingsSave);
    Configure<TMyTrovekParametersLighten>(m.TrovekTask6, TrovekTask6SettingsLoad, TrovekTask6SettingsSave);
    Configure<TMyTrovekParametersInvert>(m.TrovekTask7, TrovekTask7SettingsLoad, TrovekTask7SettingsSave);
    Configure<TMyTrovekParametersTwirl>(m.TrovekTask8, TrovekTask8SettingsLoad, TrovekTask8SettingsSave);
    Configure<TMyTrovekParametersBloat>(m.TrovekTask9, TrovekTask9SettingsLoad, TrovekTask9SettingsSave);
    Configure<TMyTrovekParametersSaveFileName>(m.TrovekTask10, TrovekTask10SettingsLoad,
                                               TrovekTask10SettingsSave);
    Configure<TMyTrovekParametersCaseByEXIF>(m.TrovekCase2, TrovekCase2SettingsLoad, TrovekCase2SettingsSave);
    Configure<TMyTrovekParametersSave>(m.TrovekResults1, TrovekResults1SettingsLoad,
                                       TrovekResults1SettingsSave);
    return m;
}
