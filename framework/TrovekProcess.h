#pragma once
// The processing engine: a small dataflow graph of members. The root
// (TTrovekProcess) turns the run's input into payloads, tasks transform a
// payload and hand it on, cases send it down one of several branches and a
// results member consumes it. What travels is any QObject, checked against
// the class each member declares; the work of every member is an event
// handler supplied by the host.
//
// Ownership during a run: the object passed to Execute belongs to the caller.
// A member hands one follower the object itself, or each of several followers
// its own copy (TTrovekTaskDataBase::Clone), freed as soon as that follower
// returns; a task copies its output for every follower. A batch returned by
// the root's handler owns its jobs and is freed by the root.

#include "platform/Exceptions.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TStorageStreamFrame;
class TTrovekBase;
class TTrovekTaskBase;
class TTrovekProcess;
class TTrovekTask;
class TTrovekCase;
class TTrovekResults;
class TTrovekBatchWorkMultiThreaded;

// Every failure of the engine: a fixed English message.
PELLATRIX_DECLARE_EXCEPTION(ETrovekProcessError, Exception)

// Texts of the engine's errors that other units raise or compare as well.
namespace TrovekProcessText {
inline const char* const ClassesDiffer =
    "Error: could not set task, accepted input and output classes are different.";
inline const char* const AlreadyAssigned = "Error: could not set task, it's already assigned.";
inline const char* const WouldCreateLoop = "Error: could not set task, it would create a loop.";
inline const char* const RemoveClassesDiffer =
    "Error: could not remove task, accepted input and output classes are different.";
inline const char* const InvalidCaseIndex = "Error: Cannot add case task, specified CaseIndex is invalid.";
inline const char* const NoNextTask = "Error: no next task function assigned.";
inline const char* const NoTaskFunction = "Error: no task function assigned.";
inline const char* const NoCaseWorker = "Error: case task worker not specified.";
inline const char* const NoResultsFunction = "Error: no task function assigned for results.";
} // namespace TrovekProcessText

// Base of every object that may have to reach several receivers. Derived
// classes carry Q_OBJECT, so that the class checks see their real class.
class TTrovekTaskDataBase : public QObject {
    Q_OBJECT
public:
    explicit TTrovekTaskDataBase(QObject* parent = nullptr) : QObject(parent) {}
    // A deep copy of the same class, owned by the caller.
    virtual std::unique_ptr<TTrovekTaskDataBase> Clone() const = 0;
};

// Base of every member's parameter set.
class TTrovekParametersBase {
public:
    virtual ~TTrovekParametersBase() = default;
    virtual std::unique_ptr<TTrovekParametersBase> Clone() const = 0;
};

// Member events; the first argument is the sender. For a task's and a case's
// handler and for the gate OnTaskFunctionResult, False stops the payload at
// that member; the other results are not used.
using TTrovekTaskRootFunctionWorker =
    std::function<bool(TTrovekProcess* sender, QObject* input, QObject*& output)>;
using TTrovekTaskFunctionWorker = std::function<bool(TTrovekTask* sender, QObject* input, QObject*& output)>;
using TTrovekTaskCaseWorker = std::function<bool(TTrovekCase* sender, QObject* input, int& outputCase)>;
using TTrovekTaskResultsWorker = std::function<bool(TTrovekResults* sender, QObject* results)>;
using TTrovekTaskFunctionResultWorker = std::function<bool(TTrovekTaskBase* sender, QObject* output)>;
using TTrovekTaskRootProgressCallback = std::function<bool(TTrovekProcess* sender, int total, int current)>;

using TTrovekProcessSettingsLoadEvent =
    std::function<bool(TTrovekProcess* sender, TStorageStreamFrame* storageStreamFrame)>;
using TTrovekProcessSettingsSaveEvent = TTrovekProcessSettingsLoadEvent;
using TTrovekTaskSettingsLoadEvent =
    std::function<bool(TTrovekTask* sender, TStorageStreamFrame* storageStreamFrame)>;
using TTrovekTaskSettingsSaveEvent = TTrovekTaskSettingsLoadEvent;
using TTrovekTaskCaseSettingsLoadEvent =
    std::function<bool(TTrovekCase* sender, TStorageStreamFrame* storageStreamFrame)>;
using TTrovekTaskCaseSettingsSaveEvent = TTrovekTaskCaseSettingsLoadEvent;
using TTrovekTaskResultSettingsLoadEvent =
    std::function<bool(TTrovekResults* sender, TStorageStreamFrame* storageStreamFrame)>;
using TTrovekTaskResultSettingsSaveEvent = TTrovekTaskResultSettingsLoadEvent;

using TTrovekTaskList = QList<TTrovekTaskBase*>;

// A process member. The QObject parent is its owner.
class TTrovekBase : public QObject {
    Q_OBJECT
public:
    explicit TTrovekBase(QObject* owner = nullptr);
    ~TTrovekBase() override;

    const QMetaObject* InputClass() const { return FInputClass; }
    void SetInputClass(const QMetaObject* value) { FInputClass = value; }
    const QMetaObject* OutputClass() const { return FOutputClass; }
    void SetOutputClass(const QMetaObject* value) { FOutputClass = value; }
    const QString& TaskName() const { return FTaskName; }
    void SetTaskName(const QString& value) { FTaskName = value; }
    // The kind identity as text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    // writing text that is not a GUID raises EConvertError.
    QString ID() const;
    void SetID(const QString& value);
    const QUuid& IDGuid() const { return FID; }
    void SetIDGuid(const QUuid& value) { FID = value; }
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int value) { FImageIndex = value; }

    // Links need identical classes: this OutputClass is value's InputClass.
    bool AcceptsNextTask(const TTrovekTaskBase* value) const;
    // Raises on different classes, a repeated follower or a link that would
    // close a loop.
    void AddNextTask(TTrovekTaskBase* task);
    void RemoveNextTask(TTrovekTaskBase* task);
    virtual bool HasNextTasks() const { return !NextTasks.isEmpty(); }
    // Every follower: NextTasks, and for a case every case list.
    virtual TTrovekTaskList AllFollowers() const { return NextTasks; }
    // True when linking follower after this member would close a loop
    // (follower is this member, or this member can be reached from it).
    bool WouldCreateLoop(const TTrovekTaskBase* follower) const;

    // A new member of the same kind and owner for a flow; none for a process.
    virtual TTrovekBase* Clone() const = 0;
    // Copies the kind's configuration (not IDChain, positions, Parameters,
    // links or ParentProcess).
    void Assign(const TTrovekBase* from);
    virtual bool Execute(QObject* input) = 0;

    QUuid IDChain;                      // instance identity in a flow; null on prototypes
    float DisplayItemPositionX = -1.0f; // editor position; -1, -1 is not placed
    float DisplayItemPositionY = -1.0f;
    std::unique_ptr<TTrovekParametersBase> Parameters;
    TTrovekTaskList NextTasks; // followers in link order, not owned

protected:
    virtual void AssignKind(const TTrovekBase* from) { Q_UNUSED(from); }
    // Raises the class-check error unless input is an InputClass instance.
    void CheckInputClass(const QObject* input) const;
    void CheckNoLoop(const TTrovekTaskBase* follower) const;

private:
    QString FTaskName;
    QUuid FID;
    const QMetaObject* FInputClass = nullptr;
    const QMetaObject* FOutputClass = nullptr;
    int FImageIndex = 0;
};

// The root: palette owner, start node of every flow and its run.
class TTrovekProcess : public TTrovekBase {
    Q_OBJECT
public:
    explicit TTrovekProcess(QObject* owner = nullptr);
    // Waits for the workers of a multi-threaded batch.
    ~TTrovekProcess() override;

    bool AutoFreeInput() const { return FAutoFreeInput; }
    void SetAutoFreeInput(bool value) { FAutoFreeInput = value; }
    bool AutoFreeResult() const { return FAutoFreeResult; }
    void SetAutoFreeResult(bool value) { FAutoFreeResult = value; }

    TTrovekTaskRootFunctionWorker OnTaskFunction;
    TTrovekProcessSettingsLoadEvent OnSettingsLoad;
    TTrovekProcessSettingsSaveEvent OnSettingsSave;
    TTrovekTaskRootProgressCallback OnProgressCallback;

    TTrovekTaskList Tasks;           // the palette of prototypes, not owned
    TTrovekTaskList RunChainMembers; // the current flow; freed by ClearRunChain

    TTrovekTaskBase* FindTaskByID(const QUuid& id) const;
    TTrovekTaskBase* FindTaskInRunChainByID(const QUuid& chainID) const;
    // Exact, case-sensitive comparison with the upper-case ID text.
    TTrovekTaskBase* FindTaskInRunChainByTaskID(const QString& taskID) const;
    // Frees every flow member, empties the flow and this process's followers.
    void ClearRunChain();
    bool AddProcessTask(TTrovekTask* task);

    // Workers of the last multi-threaded batch still running.
    bool ThreadsWorking() const { return FWorkersRunning.load() > 0; }
    void WaitForThreads();

    TTrovekBase* Clone() const override { return nullptr; }
    bool Execute(QObject* input) override;

private:
    void ReportProgress(int total, int current);
    void StartWorkers(TTrovekBatchWorkMultiThreaded* batch, const TTrovekTaskList& followers);

    bool FAutoFreeInput = false;
    bool FAutoFreeResult = false;
    std::vector<std::thread> FThreadHandles;
    std::atomic<int> FWorkersRunning{0};
};

// Common parent of task, case and results.
class TTrovekTaskBase : public TTrovekBase {
    Q_OBJECT
public:
    explicit TTrovekTaskBase(QObject* owner = nullptr) : TTrovekBase(owner) {}

    TTrovekProcess* ParentProcess() const { return FParentProcess; }
    // Joins the process's palette unless it already holds this member; a
    // process that goes away is forgotten. None raises EInvalidArgument.
    void SetParentProcess(TTrovekProcess* value);

    TTrovekTaskBase* Clone() const override = 0;

private:
    QPointer<TTrovekProcess> FParentProcess;
};

class TTrovekTask : public TTrovekTaskBase {
    Q_OBJECT
public:
    explicit TTrovekTask(QObject* owner = nullptr);

    TTrovekTaskFunctionWorker OnTaskFunction;
    bool AutoFreeResult() const { return FAutoFreeResult; }
    void SetAutoFreeResult(bool value) { FAutoFreeResult = value; }
    TTrovekTaskSettingsLoadEvent OnSettingsLoad;
    TTrovekTaskSettingsSaveEvent OnSettingsSave;
    TTrovekTaskFunctionResultWorker OnTaskFunctionResult;
    // Off (the default), every follower gets its own copy of the output, a
    // single one too. On, a single follower gets the output itself: for
    // hosts whose payloads are not looked at again once handed on (a copy
    // would only be changed and freed in its place). Copied by Assign.
    bool HandOnToSingleFollower() const { return FHandOnToSingleFollower; }
    void SetHandOnToSingleFollower(bool value) { FHandOnToSingleFollower = value; }

    TTrovekTask* Clone() const override;
    bool Execute(QObject* input) override;

protected:
    void AssignKind(const TTrovekBase* from) override;

private:
    bool FAutoFreeResult = false;
    bool FHandOnToSingleFollower = false;
};

class TTrovekCase : public TTrovekTaskBase {
    Q_OBJECT
public:
    explicit TTrovekCase(QObject* owner = nullptr);

    TTrovekTaskCaseWorker OnCase;
    const QStringList& CaseNames() const { return FCaseNames; }
    void SetCaseNames(const QStringList& value) { FCaseNames = value; }
    TTrovekTaskCaseSettingsLoadEvent OnSettingsLoad;
    TTrovekTaskCaseSettingsSaveEvent OnSettingsSave;
    TTrovekTaskFunctionResultWorker OnTaskFunctionResult;
    // One follower list per case; the followers are not owned.
    QList<TTrovekTaskList> OutputCases;

    int CaseCount() const { return int(OutputCases.size()); }
    // Below 2 becomes 2; every case link is dropped, also for the same count.
    void SetCaseCount(int value);

    bool AcceptsCaseNextTask(const TTrovekTaskBase* value) const { return AcceptsNextTask(value); }
    // False for different classes; raises for a case index out of range or a
    // link that would close a loop. The same follower may be added twice.
    bool AddCaseTask(int caseIndex, TTrovekTaskBase* task);
    // As a stored flow is read back: no class or duplicate check; False for a
    // case index out of range; a loop is refused with its error.
    bool AppendCaseTask(int caseIndex, TTrovekTaskBase* task);
    bool HasNextTasks() const override;
    bool HasNextTasks(int outputCase) const;
    TTrovekTaskList AllFollowers() const override;

    TTrovekCase* Clone() const override;
    bool Execute(QObject* input) override;

protected:
    void AssignKind(const TTrovekBase* from) override;

private:
    QStringList FCaseNames;
};

class TTrovekResults : public TTrovekTaskBase {
    Q_OBJECT
public:
    explicit TTrovekResults(QObject* owner = nullptr) : TTrovekTaskBase(owner) {}

    TTrovekTaskResultsWorker OnTaskFunction;
    bool AutoFreeInput() const { return FAutoFreeInput; }
    void SetAutoFreeInput(bool value) { FAutoFreeInput = value; }
    TTrovekTaskResultSettingsLoadEvent OnSettingsLoad;
    TTrovekTaskResultSettingsSaveEvent OnSettingsSave;

    TTrovekResults* Clone() const override;
    bool Execute(QObject* input) override;

protected:
    void AssignKind(const TTrovekBase* from) override;

private:
    bool FAutoFreeInput = false;
};

// What the root's handler returns to run many payloads one after another.
// It owns its jobs: each is freed once it has run, the rest with the batch.
class TTrovekBatchWork : public QObject {
    Q_OBJECT
public:
    explicit TTrovekBatchWork(QObject* parent = nullptr) : QObject(parent) {}
    ~TTrovekBatchWork() override;
    QList<QObject*> Jobs;
};

// As TTrovekBatchWork, but every job runs on a worker thread of its own;
// each worker frees its job. Jobs not handed to a worker are freed with it.
class TTrovekBatchWorkMultiThreaded : public QObject {
    Q_OBJECT
public:
    explicit TTrovekBatchWorkMultiThreaded(QObject* parent = nullptr) : QObject(parent) {}
    ~TTrovekBatchWorkMultiThreaded() override;
    QList<QObject*> Jobs;
};
