/*
 * Runs a graph of linked tasks on QObject data: a root process takes an input, may turn it into an
 * output with its handler, and hands the result to its followers. Plain tasks run a handler and
 * pass its output on, cases send their input to one chosen list of followers, and results members
 * end a path. Every link is checked for matching classes and for loops before it is made.
 * Ownership moves with the data: several followers each get a copy, AutoFree flags and scope
 * guards free inputs and outputs, batch jobs are freed once they have run, and multi-threaded jobs
 * run on std::thread workers that WaitForThreads joins before a run chain is cleared or the
 * process is destroyed.
 */
#include "framework/TrovekProcess.h"

#include "platform/GuidText.h"

#include <QSet>
#include <QThread>

namespace {

[[noreturn]] void Raise(const char* text) {
    throw ETrovekProcessError(QString::fromLatin1(text));
}

// Gives "(none)" when no class is set, so the error messages below can still name what a task
// expects.
QString ClassName(const QMetaObject* meta) {
    return meta ? QString::fromLatin1(meta->className()) : QStringLiteral("(none)");
}

// Runs one follower on its own copy of x when x can be copied, else on x
// itself. The copy is freed as soon as the follower returns, or raises.
bool ExecuteOnCopy(TTrovekTaskBase* follower, QObject* x) {
    // Only task data has a Clone; any other object is passed as it is, and then every follower
    // shares it.
    if (auto* data = qobject_cast<TTrovekTaskDataBase*>(x)) {
        const std::unique_ptr<TTrovekTaskDataBase> copy = data->Clone();
        return follower->Execute(copy.get());
    }
    return follower->Execute(x);
}

// Hands x to every follower, each with its own copy; afterEach(k) runs
// after follower k (counted from 1). Returns the last follower's result.
template <class AfterEach>
bool HandToEach(const TTrovekTaskList& followers, QObject* x, bool result, AfterEach afterEach) {
    // Counting from 1 means three followers report progress as (3,1), (3,2) and (3,3).
    int k = 0;
    for (TTrovekTaskBase* follower : followers) {
        // Each follower's result replaces the previous one; with no followers the result passed in
        // comes back unchanged.
        result = ExecuteOnCopy(follower, x);
        afterEach(++k);
    }
    return result;
}

bool HandToEach(const TTrovekTaskList& followers, QObject* x, bool result) {
    return HandToEach(followers, x, result, [](int) {});
}

// A single follower gets x itself, several get a copy each.
bool HandOn(const TTrovekTaskList& followers, QObject* x, bool result) {
    // With no followers this falls through to HandToEach, which returns result as it was given.
    if (followers.size() == 1) return followers.first()->Execute(x);
    return HandToEach(followers, x, result);
}

// The output guards use this to free a batch even when AutoFreeResult is off.
bool IsBatch(const QObject* object) {
    return qobject_cast<const TTrovekBatchWork*>(object) ||
           qobject_cast<const TTrovekBatchWorkMultiThreaded*>(object);
}

// Frees an object a member has taken over when the scope ends, on every path.
class TOwned {
public:
    explicit TOwned(QObject* object) : FObject(object) {}
    ~TOwned() { delete FObject; }
    // Copying is blocked so that no two owners ever delete the same object; a null object makes
    // the destructor do nothing.
    TOwned(const TOwned&) = delete;
    TOwned& operator=(const TOwned&) = delete;

private:
    QObject* FObject;
};

} // namespace

// ---------------------------------------------------------------------------
// TTrovekBase

TTrovekBase::TTrovekBase(QObject* owner)
    : QObject(owner), FTaskName(QStringLiteral("Unnamed task")), FID(CreateGUID()) {}

TTrovekBase::~TTrovekBase() = default;

QString TTrovekBase::ID() const {
    return GUIDToString(FID);
}

void TTrovekBase::SetID(const QString& value) {
    FID = StringToGUID(value);
}

// The output class must equal the follower's input class exactly, so a follower that expects a
// base class is refused here even though CheckInputClass would accept its input; a null follower
// is refused too.
bool TTrovekBase::AcceptsNextTask(const TTrovekTaskBase* value) const {
    return value && FOutputClass == value->InputClass();
}

// Every check runs before the append, so a link that fails leaves NextTasks as it was.
void TTrovekBase::AddNextTask(TTrovekTaskBase* task) {
    if (!AcceptsNextTask(task)) Raise(TrovekProcessText::ClassesDiffer);
    if (NextTasks.contains(task)) Raise(TrovekProcessText::AlreadyAssigned);
    CheckNoLoop(task);
    NextTasks.append(task);
}

void TTrovekBase::RemoveNextTask(TTrovekTaskBase* task) {
    if (!AcceptsNextTask(task)) Raise(TrovekProcessText::RemoveClassesDiffer);
    // Removing a task that is not linked does nothing.
    NextTasks.removeOne(task);
}

// Takes an explicit depth-first walk over AllFollowers, so case lists count as links too. For A→B
// and B→C, calling C.AddNextTask(A) walks A, then B, then C, which is this, and so it raises.
bool TTrovekBase::WouldCreateLoop(const TTrovekTaskBase* follower) const {
    if (!follower) return false;
    // Walk everything reachable from the follower; reaching this member
    // means the new link would close a loop.
    QSet<const TTrovekBase*> seen;
    QList<const TTrovekBase*> pending{follower};
    while (!pending.isEmpty()) {
        const TTrovekBase* member = pending.takeLast();
        // This is checked before the seen set, so a follower that is this member itself, a
        // self-link, is caught on the first step.
        if (member == this) return true;
        // Followers shared by several members are walked once, which keeps the walk finite on
        // diamond-shaped graphs.
        if (seen.contains(member)) continue;
        seen.insert(member);
        for (const TTrovekTaskBase* next : member->AllFollowers())
            if (next) pending.append(next);
    }
    return false;
}

void TTrovekBase::CheckNoLoop(const TTrovekTaskBase* follower) const {
    if (WouldCreateLoop(follower)) Raise(TrovekProcessText::WouldCreateLoop);
}

// Copies the identity, FID included, so the copy shares its ID with from; the kind-specific fields
// come from AssignKind, and links are never copied. A null from changes nothing.
void TTrovekBase::Assign(const TTrovekBase* from) {
    if (!from) return;
    FTaskName = from->FTaskName;
    FID = from->FID;
    FImageIndex = from->FImageIndex;
    AssignKind(from);
    FInputClass = from->FInputClass;
    FOutputClass = from->FOutputClass;
}

void TTrovekBase::CheckInputClass(const QObject* input) const {
    // Accepts an input whose class is FInputClass or derives from it; a null input, or a member
    // with no input class set, always raises.
    if (input && FInputClass && input->metaObject()->inherits(FInputClass)) return;
    const QString expects = ClassName(FInputClass);
    if (!input)
        throw ETrovekProcessError(QStringLiteral("Error: task '") + FTaskName +
                                  QStringLiteral("' received no input but expects ") + expects +
                                  QStringLiteral(" or derived class."));
    throw ETrovekProcessError(QStringLiteral("Error: task '") + FTaskName +
                              QStringLiteral("' received input class ") + ClassName(input->metaObject()) +
                              QStringLiteral(" but expects ") + expects +
                              QStringLiteral(" or derived class."));
}

// ---------------------------------------------------------------------------
// TTrovekProcess

TTrovekProcess::TTrovekProcess(QObject* owner) : TTrovekBase(owner) {
    SetTaskName(QStringLiteral("Root process"));
}

TTrovekProcess::~TTrovekProcess() {
    // Workers may still be using flow members and this object, so they are joined before
    // destruction goes on.
    WaitForThreads();
}

TTrovekTaskBase* TTrovekProcess::FindTaskByID(const QUuid& id) const {
    for (TTrovekTaskBase* task : Tasks)
        if (task && task->IDGuid() == id) return task;
    return nullptr;
}

// Clones share their configured ID through Assign, so a single instance in the run chain is found
// by IDChain; the lookup by task ID below returns the first clone that matches.
TTrovekTaskBase* TTrovekProcess::FindTaskInRunChainByID(const QUuid& chainID) const {
    for (TTrovekTaskBase* task : RunChainMembers)
        if (task && task->IDChain == chainID) return task;
    return nullptr;
}

TTrovekTaskBase* TTrovekProcess::FindTaskInRunChainByTaskID(const QString& taskID) const {
    for (TTrovekTaskBase* task : RunChainMembers)
        if (task && task->ID() == taskID) return task;
    return nullptr;
}

void TTrovekProcess::ClearRunChain() {
    // Workers of a multi-threaded batch run on the flow members.
    WaitForThreads();
    // Both lists are emptied before the members are deleted, so neither one keeps pointers to
    // freed members.
    const TTrovekTaskList members = RunChainMembers;
    RunChainMembers.clear();
    NextTasks.clear();
    qDeleteAll(members);
}

bool TTrovekProcess::AddProcessTask(TTrovekTask* task) {
    // Always succeeds and never checks for duplicates, unlike SetParentProcess.
    Tasks.append(task);
    return true;
}

void TTrovekProcess::WaitForThreads() {
    for (std::thread& thread : FThreadHandles)
        if (thread.joinable()) thread.join();
    FThreadHandles.clear();
}

void TTrovekProcess::ReportProgress(int total, int current) {
    if (OnProgressCallback) OnProgressCallback(this, total, current);
}

void TTrovekProcess::StartWorkers(TTrovekBatchWorkMultiThreaded* batch, const TTrovekTaskList& followers) {
    // Joins any earlier workers first, so FThreadHandles only ever holds this batch's threads.
    WaitForThreads();
    FThreadHandles.reserve(batch->Jobs.size());
    for (QObject*& slot : batch->Jobs) {
        // Each job is taken out of the batch, which leaves its slot null, so the batch's
        // destructor does not free a job that a worker now owns.
        QObject* job = std::exchange(slot, nullptr);
        // The job is freed on its worker: detach it from this thread first.
        if (job && !job->parent() && job->thread() == QThread::currentThread()) job->moveToThread(nullptr);
        // The count goes up before the thread exists and comes back down if creating the thread
        // throws, so it matches the number of live workers.
        FWorkersRunning.fetch_add(1);
        try {
            FThreadHandles.emplace_back([this, followers, job] {
                {
                    // The job is freed inside this inner scope, so it is gone before the count
                    // drops.
                    const std::unique_ptr<QObject> owned(job);
                    try {
                        HandOn(followers, job, false);
                    } catch (...) {
                        // A worker's results, errors included, are not reported.
                    }
                }
                FWorkersRunning.fetch_sub(1);
            });
        } catch (...) {
            FWorkersRunning.fetch_sub(1);
            delete job;
            throw;
        }
    }
}

bool TTrovekProcess::Execute(QObject* input) {
    CheckInputClass(input);
    const TTrovekTaskList followers = NextTasks;
    bool result = false;

    // Without a handler the process only forwards its input.
    if (!OnTaskFunction) {
        // A single follower gets the input itself, which stays the caller's.
        if (followers.size() == 1) return followers.first()->Execute(input);
        // The owner frees the input after every follower has run, and also when the empty-follower
        // check raises.
        TOwned inputOwner(FAutoFreeInput ? input : nullptr);
        if (followers.isEmpty()) Raise(TrovekProcessText::NoNextTask);
        const int total = int(followers.size());
        return HandToEach(followers, input, result, [&](int k) { ReportProgress(total, k); });
    }

    TOwned inputOwner(FAutoFreeInput ? input : nullptr);
    QObject* output = nullptr;
    // The handler's output: a batch is always freed here, anything else only
    // with AutoFreeResult; the input is never freed as an output.
    struct TOutputGuard {
        QObject*& Output;
        QObject* Input;
        bool AutoFree;
        // The guard is destroyed before inputOwner, so the output is freed first; comparing it
        // with Input keeps a handler that returns its own input from freeing it twice.
        ~TOutputGuard() {
            if (Output && Output != Input && (AutoFree || IsBatch(Output))) delete Output;
        }
    } outputGuard{output, input, FAutoFreeResult};

    // The handler's result does not decide whether the output is handed on; it only seeds the
    // result that followers then overwrite.
    result = OnTaskFunction(this, input, output);
    if (followers.isEmpty()) Raise(TrovekProcessText::NoNextTask);

    // Batch jobs run one after another on this thread, each going through HandOn, and progress is
    // reported after each job.
    if (auto* batch = qobject_cast<TTrovekBatchWork*>(output)) {
        const int total = int(batch->Jobs.size());
        for (int i = 0; i < total; ++i) {
            result = HandOn(followers, batch->Jobs[i], result);
            // A job that has run is freed at once, with whatever it now holds.
            delete std::exchange(batch->Jobs[i], nullptr);
            ReportProgress(total, i + 1);
        }
    } else if (auto* threaded = qobject_cast<TTrovekBatchWorkMultiThreaded*>(output)) {
        // Returns as soon as the workers have started, with the handler's result; the emptied
        // batch is then freed by the guard.
        StartWorkers(threaded, followers);
    } else if (followers.size() == 1) {
        result = followers.first()->Execute(output);
    } else {
        const int total = int(followers.size());
        result = HandToEach(followers, output, result, [&](int k) { ReportProgress(total, k); });
    }
    return result;
}

// ---------------------------------------------------------------------------
// TTrovekTaskBase

void TTrovekTaskBase::SetParentProcess(TTrovekProcess* value) {
    if (!value) throw EInvalidArgument(QStringLiteral("Error: a parent process is required."));
    // Links and registers this task only when it is not yet in the process's Tasks, so setting the
    // same process twice adds it once.
    if (value != FParentProcess && !value->Tasks.contains(this)) {
        FParentProcess = value;
        value->Tasks.append(this);
    }
}

namespace {

// A flow member cloned from its prototype: same kind and owner, a fresh
// instance identity, the prototype's configuration and a copy of its
// parameters.
template <class T> T* CloneMember(const T* prototype) {
    // The clone keeps the prototype's parent but gets a fresh IDChain; Parameters are cloned, so
    // changes to the clone do not reach the prototype, and followers are not copied.
    auto* clone = new T(prototype->parent());
    clone->IDChain = CreateGUID();
    clone->Assign(prototype);
    if (prototype->Parameters) clone->Parameters = prototype->Parameters->Clone();
    return clone;
}

} // namespace

// ---------------------------------------------------------------------------
// TTrovekTask

TTrovekTask::TTrovekTask(QObject* owner) : TTrovekTaskBase(owner) {}

TTrovekTask* TTrovekTask::Clone() const {
    return CloneMember(this);
}

void TTrovekTask::AssignKind(const TTrovekBase* from) {
    // When from is not a task, nothing is copied.
    if (auto* task = qobject_cast<const TTrovekTask*>(from)) {
        OnTaskFunction = task->OnTaskFunction;
        OnSettingsLoad = task->OnSettingsLoad;
        OnSettingsSave = task->OnSettingsSave;
        FAutoFreeResult = task->FAutoFreeResult;
        OnTaskFunctionResult = task->OnTaskFunctionResult;
        FHandOnToSingleFollower = task->FHandOnToSingleFollower;
    }
}

bool TTrovekTask::Execute(QObject* input) {
    // The handler is required; the check comes before the input check, so a task without one
    // raises even on a valid input.
    if (!OnTaskFunction) Raise(TrovekProcessText::NoTaskFunction);
    CheckInputClass(input);
    const TTrovekTaskList followers = NextTasks;
    QObject* output = nullptr;
    // With AutoFreeResult the output is freed on every path, unless the
    // handler handed back its input, which is never freed by a task.
    struct TOutputGuard {
        QObject*& Output;
        QObject* Input;
        bool AutoFree;
        ~TOutputGuard() {
            if (AutoFree && Output != Input) delete Output;
        }
    } outputGuard{output, input, FAutoFreeResult};

    bool result = OnTaskFunction(this, input, output);
    // The gate sees the output, and a false result from either the handler or the gate stops the
    // hand-on.
    if (result && OnTaskFunctionResult) result = OnTaskFunctionResult(this, output);
    // The single follower gets the output itself only when FHandOnToSingleFollower is set;
    // otherwise each follower gets its own copy. With no followers a true result is returned as it
    // stands.
    if (result)
        result = FHandOnToSingleFollower && followers.size() == 1 ? followers.first()->Execute(output)
                                                                  : HandToEach(followers, output, result);
    return result;
}

// ---------------------------------------------------------------------------
// TTrovekCase

TTrovekCase::TTrovekCase(QObject* owner)
    : TTrovekTaskBase(owner), FCaseNames{QStringLiteral("1st case"), QStringLiteral("2nd case")} {
    SetCaseCount(2);
}

// Clears every case list; there are never fewer than two cases, so SetCaseCount(1) leaves two
// empty lists.
void TTrovekCase::SetCaseCount(int value) {
    OutputCases.clear();
    OutputCases.resize(qMax(value, 2));
}

// A class mismatch returns false here, while a bad index or a loop raises.
bool TTrovekCase::AddCaseTask(int caseIndex, TTrovekTaskBase* task) {
    if (!AcceptsCaseNextTask(task)) return false;
    if (caseIndex < 0 || caseIndex >= CaseCount()) Raise(TrovekProcessText::InvalidCaseIndex);
    CheckNoLoop(task);
    OutputCases[caseIndex].append(task);
    return true;
}

// Unlike AddCaseTask, this skips the class check and returns false for a null task or a bad index
// instead of raising.
bool TTrovekCase::AppendCaseTask(int caseIndex, TTrovekTaskBase* task) {
    if (!task || caseIndex < 0 || caseIndex >= CaseCount()) return false;
    CheckNoLoop(task);
    OutputCases[caseIndex].append(task);
    return true;
}

bool TTrovekCase::HasNextTasks() const {
    for (const TTrovekTaskList& list : OutputCases)
        if (!list.isEmpty()) return true;
    return false;
}

bool TTrovekCase::HasNextTasks(int outputCase) const {
    return outputCase >= 0 && outputCase < CaseCount() && !OutputCases[outputCase].isEmpty();
}

// NextTasks plus every case list; the loop walk relies on this.
TTrovekTaskList TTrovekCase::AllFollowers() const {
    TTrovekTaskList all = NextTasks;
    for (const TTrovekTaskList& list : OutputCases)
        all += list;
    return all;
}

TTrovekCase* TTrovekCase::Clone() const {
    return CloneMember(this);
}

void TTrovekCase::AssignKind(const TTrovekBase* from) {
    if (auto* source = qobject_cast<const TTrovekCase*>(from)) {
        OnCase = source->OnCase;
        OnSettingsLoad = source->OnSettingsLoad;
        OnSettingsSave = source->OnSettingsSave;
        // SetCaseCount empties the case lists, so the copy gets as many cases as its source but
        // none of its followers.
        SetCaseCount(source->CaseCount());
        FCaseNames = source->FCaseNames;
        OnTaskFunctionResult = source->OnTaskFunctionResult;
    }
}

bool TTrovekCase::Execute(QObject* input) {
    if (!OnCase) Raise(TrovekProcessText::NoCaseWorker);
    CheckInputClass(input);
    // A handler that leaves outputCase at -1 or out of range makes this hand nothing on and just
    // return its result.
    int outputCase = -1;
    bool result = OnCase(this, input, outputCase);
    // The gate of a case sees the case's input.
    if (result && OnTaskFunctionResult) result = OnTaskFunctionResult(this, input);
    if (result && outputCase >= 0 && outputCase < CaseCount()) {
        const TTrovekTaskList followers = OutputCases[outputCase];
        // Followers of the chosen case get the case's own input. For example, with three cases and
        // OnCase setting 1, OutputCases[1] receives it.
        if (!followers.isEmpty()) result = HandOn(followers, input, result);
    }
    return result;
}

// ---------------------------------------------------------------------------
// TTrovekResults

TTrovekResults* TTrovekResults::Clone() const {
    return CloneMember(this);
}

void TTrovekResults::AssignKind(const TTrovekBase* from) {
    if (auto* results = qobject_cast<const TTrovekResults*>(from)) {
        OnTaskFunction = results->OnTaskFunction;
        OnSettingsLoad = results->OnSettingsLoad;
        OnSettingsSave = results->OnSettingsSave;
        // Results members also copy whether they free their input.
        FAutoFreeInput = results->FAutoFreeInput;
    }
}

bool TTrovekResults::Execute(QObject* input) {
    if (!OnTaskFunction) {
        // The input is freed before raising, because no owner has been set up yet on this path.
        if (FAutoFreeInput) delete input;
        Raise(TrovekProcessText::NoResultsFunction);
    }
    CheckInputClass(input);
    // Frees the input after the handler returns or raises.
    TOwned inputOwner(FAutoFreeInput ? input : nullptr);
    return OnTaskFunction(this, input);
}

// ---------------------------------------------------------------------------
// Batches

TTrovekBatchWork::~TTrovekBatchWork() {
    // Frees the jobs that are still held; slots already handed on are null, and deleting them does
    // nothing.
    qDeleteAll(Jobs);
}

TTrovekBatchWorkMultiThreaded::~TTrovekBatchWorkMultiThreaded() {
    qDeleteAll(Jobs);
}
