/*
 * Tests for a small task engine in which a root process, tasks, cases and results members are
 * linked into chains and run with payload objects. The TFlow fixture creates each member as a
 * child of one QObject and puts it in the process's run chain. Its handlers log every call as
 * name:value:generation and every progress report as P total/current. TPayload counts live
 * instances and copies, so each table row can check the returned result, the order of calls, how
 * many copies were made and that nothing is left alive. Other tests cover class checks on links,
 * refused loops, case-link rules, the auto-free ownership flags, multi-threaded batches,
 * construction defaults, cloning, and lookups in the process's palette and run chain.
 */
#include "framework/TrovekProcess.h"
#include "platform/GuidText.h"

#include <QPointer>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A payload that counts its live instances and its copies; a copy is one
// generation older than its source, so handlers can tell copies apart.
class TPayload : public TTrovekTaskDataBase {
    Q_OBJECT
public:
    // Every construction counts, including the one inside Clone, and the destructor undoes it.
    // Live returns to 0 only when every payload and copy has been deleted.
    explicit TPayload(int value = 0) : Value(value) { ++Live; }
    ~TPayload() override { --Live; }
    // The copy keeps Value and gets Generation + 1. Copying a generation-0 payload valued 1 logs
    // as "R:1:1", and a copy of that copy logs as ":1:2", as in the task-then-case flow row.
    std::unique_ptr<TTrovekTaskDataBase> Clone() const override {
        auto copy = std::make_unique<TPayload>(Value);
        copy->Generation = Generation + 1;
        ++Clones;
        return copy;
    }
    int Value;
    int Generation = 0;
    // These are shared by all instances and are atomic because worker threads in the
    // multi-threaded test create and delete payloads. TFlow resets both, so each flow starts
    // counting from 0.
    static inline std::atomic<int> Live{0};
    static inline std::atomic<int> Clones{0};
};

// Adds nothing. It exists only to be a subclass: the input check accepts it in place of TPayload,
// but the link check refuses it either way round.
class TDerivedPayload : public TPayload {
    Q_OBJECT
public:
    using TPayload::TPayload;
};

// Travels through a process but cannot be copied.
class TPlainObject : public QObject {
    Q_OBJECT
};

// Clone builds a separate object with the same Value. The clone test relies on this, expecting a
// different pointer that still holds 42.
class TParameters : public TTrovekParametersBase {
public:
    explicit TParameters(int value) : Value(value) {}
    std::unique_ptr<TTrovekParametersBase> Clone() const override {
        return std::make_unique<TParameters>(Value);
    }
    int Value;
};

// The class every TFlow member uses for both its input and its output, so that links between flow
// members pass the class check.
const QMetaObject* PayloadClass() {
    return &TPayload::staticMetaObject;
}

// qobject_cast yields null both for a null object and for any class that is not TPayload or
// derived from it. Both cases log as "name:-".
QString Describe(const QString& name, QObject* object) {
    auto* payload = qobject_cast<TPayload*>(object);
    if (!payload) return name + QStringLiteral(":-");
    return QStringLiteral("%1:%2:%3").arg(name).arg(payload->Value).arg(payload->Generation);
}

// A small flow whose members record every call as "name:value:generation"
// and every progress report as "P<total>/<current>".
class TFlow {
public:
    // The counters are static and table rows run one after another in the same test, so they must
    // be zeroed before this flow creates any payload.
    TFlow() {
        TPayload::Live = 0;
        TPayload::Clones = 0;
        Process = new TTrovekProcess(&Owner);
        Process->SetInputClass(PayloadClass());
        Process->SetOutputClass(PayloadClass());
        Process->OnProgressCallback = [this](TTrovekProcess*, int total, int current) {
            Log << QStringLiteral("P%1/%2").arg(total).arg(current);
            return true;
        };
    }
    // ClearRunChain deletes the run-chain members and drops the process's links (see the lookups
    // test). This happens before Owner, declared first, is destroyed last.
    ~TFlow() { Process->ClearRunChain(); }

    // Each member gets the payload class on both sides and is added to the run chain. This lets
    // the destructor's ClearRunChain dispose of it and lets run-chain lookups find it.
    template <class T> T* Add(const QString& name) {
        auto* member = new T(&Owner);
        member->SetTaskName(name);
        member->SetInputClass(PayloadClass());
        member->SetOutputClass(PayloadClass());
        Process->RunChainMembers.append(member);
        return member;
    }
    // A task that changes the payload in place and hands it on.
    TTrovekTask* Task(const QString& name, bool result = true) {
        auto* task = Add<TTrovekTask>(name);
        // The handler hands its input on as the output, so a follower sees the same object or a
        // copy of it, never a new payload. The handler's bool becomes the task's own result.
        task->OnTaskFunction = [this, name, result](TTrovekTask*, QObject* input, QObject*& output) {
            Log << Describe(name, input);
            output = input;
            return result;
        };
        return task;
    }
    TTrovekCase* Case(const QString& name, int chosen, bool result = true) {
        auto* c = Add<TTrovekCase>(name);
        // outputCase selects which case list receives the input. The routing rows use -1, 0, 1 and
        // 2 against the default count of 2.
        c->OnCase = [this, name, chosen, result](TTrovekCase*, QObject* input, int& outputCase) {
            Log << Describe(name, input);
            outputCase = chosen;
            return result;
        };
        return c;
    }
    TTrovekResults* Results(const QString& name, bool result = true) {
        auto* r = Add<TTrovekResults>(name);
        // The results handler is the end of a chain. It only logs, and its bool is what the rows
        // see come back through the chain.
        r->OnTaskFunction = [this, name, result](TTrovekResults*, QObject* input) {
            Log << Describe(name, input);
            return result;
        };
        return r;
    }
    // The root's handler returns a batch of `jobs` payloads valued 1, 2, ...
    void Batch(int jobs, bool result = true) {
        // The handler ignores its input and always returns a TTrovekBatchWork. The root then runs
        // each job through its followers and reports progress after each job. The jobs are valued
        // 1 to jobs, so the first one logs as ":1:".
        Process->OnTaskFunction = [jobs, result](TTrovekProcess*, QObject*, QObject*& output) {
            auto* batch = new TTrovekBatchWork;
            for (int i = 0; i < jobs; ++i)
                batch->Jobs.append(new TPayload(i + 1));
            output = batch;
            return result;
        };
    }

    QObject Owner;
    TTrovekProcess* Process;
    QStringList Log;
};

// L({}) yields an empty list, which is what rows expecting no calls compare against.
QStringList L(std::initializer_list<const char*> lines) {
    QStringList list;
    for (const char* line : lines)
        list << QString::fromLatin1(line);
    return list;
}

// Only Exception is caught, and other types escape to gtest. If the body raises nothing, the
// returned text cannot equal any expected message, so the check fails visibly.
QString MessageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("(nothing raised)");
}

} // namespace

// Each row builds a fresh flow and returns its Execute result. The row's result, log and clone
// count are then compared, and once the flow is gone the live count must be zero.
TEST(EngineRun, RoutingTable) {
    struct Row {
        const char* name;
        std::function<bool(TFlow&)> run;
        bool result;
        QStringList log;
        int clones;
    };
    const Row rows[] = {
        {"case leaving OutputCase at -1 hands on nothing",
         [](TFlow& f) {
             // With -1 no case list is chosen, so R never runs, and the case handler's true is
             // returned.
             auto* c = f.Case("C", -1);
             c->AddCaseTask(0, f.Results("R"));
             TPayload p(1);
             return c->Execute(&p);
         },
         true, L({"C:1:0"}), 0},
        {"case 0 gives its single follower the input itself",
         [](TFlow& f) {
             // One follower receives the very object passed in: generation 0 and no clones.
             auto* c = f.Case("C", 0);
             c->AddCaseTask(0, f.Results("R"));
             TPayload p(1);
             return c->Execute(&p);
         },
         true, L({"C:1:0", "R:1:0"}), 0},
        {"case n (= CaseCount) hands on nothing",
         [](TFlow& f) {
             // The default CaseCount is 2, so index 2 is past the last case and nothing runs,
             // without raising.
             auto* c = f.Case("C", 2);
             c->AddCaseTask(1, f.Results("R"));
             TPayload p(1);
             return c->Execute(&p);
         },
         true, L({"C:1:0"}), 0},
        {"chosen case without followers",
         [](TFlow& f) {
             auto* c = f.Case("C", 1);
             c->AddCaseTask(0, f.Results("R"));
             TPayload p(1);
             return c->Execute(&p);
         },
         true, L({"C:1:0"}), 0},
        {"case with two followers copies for each",
         [](TFlow& f) {
             // Each of the two followers receives its own copy (generation 1, two clones). R2's
             // false makes the whole Execute return false.
             auto* c = f.Case("C", 0);
             c->AddCaseTask(0, f.Results("R1"));
             c->AddCaseTask(0, f.Results("R2", false));
             TPayload p(1);
             return c->Execute(&p);
         },
         false, L({"C:1:0", "R1:1:1", "R2:1:1"}), 2},
        {"case gate receives the input and can stop it",
         [](TFlow& f) {
             auto* c = f.Case("C", 0);
             c->AddCaseTask(0, f.Results("R"));
             // The gate runs after the case handler and receives the original input (generation
             // 0). Returning false keeps R from running and makes Execute return false.
             c->OnTaskFunctionResult = [&f](TTrovekTaskBase*, QObject* x) {
                 f.Log << Describe("gate", x);
                 return false;
             };
             TPayload p(1);
             return c->Execute(&p);
         },
         false, L({"C:1:0", "gate:1:0"}), 0},
        {"task gate False hands nothing on",
         [](TFlow& f) {
             auto* t = f.Task("T");
             t->AddNextTask(f.Results("R"));
             t->OnTaskFunctionResult = [](TTrovekTaskBase*, QObject*) { return false; };
             TPayload p(1);
             return t->Execute(&p);
         },
         false, L({"T:1:0"}), 0},
        {"task copies its output also for one follower",
         [](TFlow& f) {
             // Without the single-follower flag a task copies even for one follower: R sees
             // generation 1 and Clones is 1.
             auto* t = f.Task("T");
             t->AddNextTask(f.Results("R"));
             TPayload p(1);
             return t->Execute(&p);
         },
         true, L({"T:1:0", "R:1:1"}), 1},
        {"task handing on to a single follower gives it the output itself",
         [](TFlow& f) {
             // Because both T and U set the flag, the same object travels through T, U and R at
             // generation 0. R's false is what comes back.
             auto* t = f.Task("T");
             t->SetHandOnToSingleFollower(true);
             auto* u = f.Task("U");
             u->SetHandOnToSingleFollower(true);
             t->AddNextTask(u);
             u->AddNextTask(f.Results("R", false));
             TPayload p(1);
             return t->Execute(&p);
         },
         false, L({"T:1:0", "U:1:0", "R:1:0"}), 0},
        {"task handing on to a single follower still copies for two",
         [](TFlow& f) {
             auto* t = f.Task("T");
             t->SetHandOnToSingleFollower(true);
             t->AddNextTask(f.Results("R1"));
             t->AddNextTask(f.Results("R2"));
             TPayload p(1);
             return t->Execute(&p);
         },
         true, L({"T:1:0", "R1:1:1", "R2:1:1"}), 2},
        {"task without followers returns its handler's result",
         [](TFlow& f) {
             // With no followers, the handler's false is returned unchanged.
             TPayload p(1);
             return f.Task("T", false)->Execute(&p);
         },
         false, L({"T:1:0"}), 0},
        {"root without handler passes the input itself to one follower",
         [](TFlow& f) {
             // With no handler and one follower, the input itself goes on and no progress is
             // reported. P is not freed despite AutoFreeInput, so the stack object is never
             // deleted.
             f.Process->SetAutoFreeInput(true);
             f.Process->AddNextTask(f.Results("R"));
             TPayload p(1); // stays the caller's whatever AutoFreeInput says
             return f.Process->Execute(&p);
         },
         true, L({"R:1:0"}), 0},
        {"root without handler copies for two followers",
         [](TFlow& f) {
             // With no batch and two followers, the root copies for each and reports progress
             // after each follower: P2/1, then P2/2.
             f.Process->AddNextTask(f.Results("R1"));
             f.Process->AddNextTask(f.Results("R2"));
             TPayload p(1);
             return f.Process->Execute(&p);
         },
         true, L({"R1:1:1", "P2/1", "R2:1:1", "P2/2"}), 2},
        {"batch of 0 jobs runs nobody and returns the handler's result",
         [](TFlow& f) {
             // Zero jobs means no follower call and no progress report, so the handler's false is
             // what Execute returns.
             f.Batch(0, false);
             f.Process->AddNextTask(f.Results("R"));
             TPayload p;
             return f.Process->Execute(&p);
         },
         false, L({}), 0},
        {"batch of 3 jobs with one follower",
         [](TFlow& f) {
             // One follower receives each job itself (generation 0), with a progress report after
             // each job.
             f.Batch(3);
             f.Process->AddNextTask(f.Results("R"));
             TPayload p;
             return f.Process->Execute(&p);
         },
         true, L({"R:1:0", "P3/1", "R:2:0", "P3/2", "R:3:0", "P3/3"}), 0},
        {"batch of 3 jobs with two followers",
         [](TFlow& f) {
             // Each job is copied once per follower: 3 jobs × 2 followers = 6 clones, all
             // generation 1. With jobs present, Execute returns true even though the handler
             // returned false.
             f.Batch(3, false);
             f.Process->AddNextTask(f.Results("R1"));
             f.Process->AddNextTask(f.Results("R2"));
             TPayload p;
             return f.Process->Execute(&p);
         },
         true, L({"R1:1:1", "R2:1:1", "P3/1", "R1:2:1", "R2:2:1", "P3/2", "R1:3:1", "R2:3:1", "P3/3"}), 6},
        {"root handler output that is not a batch goes to each follower",
         [](TFlow& f) {
             // A plain payload is copied for each follower (7:1), and progress counts followers.
             // AutoFreeResult makes the root delete the TPayload(7) it received, which the live
             // check confirms. The handler's false is again not the result.
             f.Process->SetAutoFreeResult(true);
             f.Process->OnTaskFunction = [](TTrovekProcess*, QObject*, QObject*& output) {
                 output = new TPayload(7);
                 return false;
             };
             f.Process->AddNextTask(f.Task("T1"));
             f.Process->AddNextTask(f.Task("T2"));
             TPayload p;
             return f.Process->Execute(&p);
         },
         true, L({"T1:7:1", "P2/1", "T2:7:1", "P2/2"}), 2},
        {"a flow: task, case, two results on one case",
         [](TFlow& f) {
             // Per job: T receives the job itself, because it is the root's only follower. T
             // copies for C (generation 1), and C's case 1 copies for each of its two results
             // (generation 2). That is 3 clones per job, 6 for the two jobs.
             f.Batch(2);
             auto* t = f.Task("T");
             auto* c = f.Case("C", 1);
             f.Process->AddNextTask(t);
             t->AddNextTask(c);
             c->AddCaseTask(1, f.Results("R1"));
             c->AddCaseTask(1, f.Results("R2"));
             TPayload p;
             return f.Process->Execute(&p);
         },
         true,
         L({"T:1:0", "C:1:1", "R1:1:2", "R2:1:2", "P2/1", "T:2:0", "C:2:1", "R1:2:2", "R2:2:2", "P2/2"}), 6},
    };
    // The inner scope destroys the flow before the live check, so copies and jobs must already
    // have been freed by the engine or the members.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            TFlow flow;
            EXPECT_EQ(row.run(flow), row.result);
            EXPECT_EQ(flow.Log, row.log);
            EXPECT_EQ(TPayload::Clones.load(), row.clones);
        }
        EXPECT_EQ(TPayload::Live.load(), 0);
    }
}

// The input is a TPlainObject so that it is not counted in Live; the process's input class is
// switched to match. Live of 2, 1 and 0 at the three reports shows each job is deleted before its
// own progress report.
TEST(EngineRun, BatchJobsAreFreedAsTheyFinish) {
    TFlow flow;
    flow.Batch(3);
    flow.Process->AddNextTask(flow.Results("R"));
    QList<int> liveAtProgress;
    flow.Process->OnProgressCallback = [&](TTrovekProcess*, int, int) {
        liveAtProgress << TPayload::Live.load();
        return true;
    };
    TPlainObject input;
    flow.Process->SetInputClass(&TPlainObject::staticMetaObject);
    flow.Process->Execute(&input);
    EXPECT_EQ(liveAtProgress, (QList<int>{2, 1, 0}));
}

// Each row builds a flow that raises partway through a run. The expected message must come out,
// and no payload, job or copy may survive the flow.
TEST(EngineRun, CopiesAndBatchesAreFreedWhenSomethingRaises) {
    struct Row {
        const char* name;
        std::function<void(TFlow&)> build;
        const char* message;
    } rows[] = {
        {"follower raises in the middle of a batch",
         [](TFlow& f) {
             // R2 raises on job 2 after R1 has run. Job 3 never reaches a follower but must still
             // be freed.
             f.Batch(3);
             f.Process->AddNextTask(f.Results("R1"));
             auto* r2 = f.Results("R2");
             r2->OnTaskFunction = [](TTrovekResults*, QObject* x) {
                 if (qobject_cast<TPayload*>(x)->Value == 2) throw ETrovekProcessError("stop");
                 return true;
             };
             f.Process->AddNextTask(r2);
         },
         "stop"},
        {"root without followers returns a batch", [](TFlow& f) { f.Batch(3); },
         TrovekProcessText::NoNextTask},
        {"root handler raises after returning a batch",
         [](TFlow& f) {
             f.Process->AddNextTask(f.Results("R"));
             // The batch holds a null job between two real ones, and the handler raises only after
             // setting output. The root must still free the batch and both payloads.
             f.Process->OnTaskFunction = [](TTrovekProcess*, QObject*, QObject*& output) -> bool {
                 auto* batch = new TTrovekBatchWork;
                 batch->Jobs << new TPayload(1) << nullptr << new TPayload(2);
                 output = batch;
                 throw ETrovekProcessError("handler");
             };
         },
         "handler"},
        {"task copy is freed when its follower raises",
         [](TFlow& f) {
             // T copies its job for R. The copy must be deleted even though R raises before
             // returning.
             f.Batch(1);
             auto* t = f.Task("T");
             f.Process->AddNextTask(t);
             auto* r = f.Add<TTrovekResults>("R");
             r->OnTaskFunction = [](TTrovekResults*, QObject*) -> bool {
                 throw ETrovekProcessError("results");
             };
             t->AddNextTask(r);
         },
         "results"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            TFlow flow;
            row.build(flow);
            // Using a plain input keeps the caller's object out of the Live count, so only
            // engine-made payloads are measured.
            TPlainObject input;
            flow.Process->SetInputClass(&TPlainObject::staticMetaObject);
            EXPECT_EQ(MessageOf([&] { flow.Process->Execute(&input); }), QString::fromLatin1(row.message));
        }
        EXPECT_EQ(TPayload::Live.load(), 0);
    }
}

TEST(EngineRun, AutoFreeFlagsMakeTheMemberOwnTheObject) {
    TFlow flow;
    // Results frees its input, also when no handler is assigned.
    auto* r = flow.Results("R");
    // With AutoFreeInput set, the heap payload passed to Results is deleted after the run, leaving
    // Live at 0.
    r->SetAutoFreeInput(true);
    r->Execute(new TPayload(1));
    EXPECT_EQ(TPayload::Live.load(), 0);
    // Without a handler, Results raises NoResultsFunction but still deletes its input, as the
    // following live check shows.
    r->OnTaskFunction = nullptr;
    EXPECT_EQ(MessageOf([&] { r->Execute(new TPayload(1)); }),
              QString::fromLatin1(TrovekProcessText::NoResultsFunction));
    EXPECT_EQ(TPayload::Live.load(), 0);

    // A process without handler and followers frees its input before raising.
    flow.Process->SetAutoFreeInput(true);
    // There is neither a handler nor a follower at this point; the process raises NoNextTask after
    // deleting the heap input.
    EXPECT_EQ(MessageOf([&] { flow.Process->Execute(new TPayload(1)); }),
              QString::fromLatin1(TrovekProcessText::NoNextTask));
    EXPECT_EQ(TPayload::Live.load(), 0);

    // A task that returns a new output frees it; one that hands back its
    // input never frees that.
    auto* t = flow.Add<TTrovekTask>("T");
    // The new TPayload(2) is deleted after the run, so only the stack input stays alive: Live is
    // 1.
    t->SetAutoFreeResult(true);
    t->OnTaskFunction = [](TTrovekTask*, QObject*, QObject*& output) {
        output = new TPayload(2);
        return true;
    };
    TPayload input(1);
    EXPECT_TRUE(t->Execute(&input));
    EXPECT_EQ(TPayload::Live.load(), 1);
    // When the output is the input itself, AutoFreeResult does not delete it. The stack object
    // survives, and Live is still 1.
    t->OnTaskFunction = [](TTrovekTask*, QObject* in, QObject*& output) {
        output = in;
        return true;
    };
    EXPECT_TRUE(t->Execute(&input));
    EXPECT_EQ(TPayload::Live.load(), 1);
}

// TPlainObject has no Clone, so with two followers both receive the caller's own object instead of
// copies. Each follower's input class is reset because Add gave it the payload class.
TEST(EngineRun, ObjectsThatCannotBeCopiedTravelThemselves) {
    TFlow flow;
    flow.Process->SetInputClass(&TPlainObject::staticMetaObject);
    flow.Process->SetOutputClass(&TPlainObject::staticMetaObject);
    QList<QObject*> seen;
    for (const char* name : {"R1", "R2"}) {
        auto* r = flow.Add<TTrovekResults>(name);
        r->SetInputClass(&TPlainObject::staticMetaObject);
        r->OnTaskFunction = [&seen](TTrovekResults*, QObject* x) {
            seen << x;
            return true;
        };
        flow.Process->AddNextTask(r);
    }
    TPlainObject input;
    EXPECT_TRUE(flow.Process->Execute(&input));
    EXPECT_EQ(seen, (QList<QObject*>{&input, &input}));
}

// The derived payload passes the check and is logged. The plain object and null raise messages
// that name the task and the expected class, and the handler is never called for them, so the log
// has one line.
TEST(EngineRun, InputClassCheck) {
    TFlow flow;
    auto* r = flow.Results("Save");
    TDerivedPayload derived(1);
    EXPECT_TRUE(r->Execute(&derived));
    TPlainObject plain;
    EXPECT_EQ(MessageOf([&] { r->Execute(&plain); }),
              "Error: task 'Save' received input class TPlainObject but expects TPayload or derived class.");
    EXPECT_EQ(MessageOf([&] { r->Execute(nullptr); }),
              "Error: task 'Save' received no input but expects TPayload or derived class.");
    EXPECT_EQ(flow.Log, L({"Save:1:0"}));
}

// Each member without the handler it needs raises its own message. The process has a handler but
// no follower, so it raises NoNextTask.
TEST(EngineRun, MissingHandlers) {
    TFlow flow;
    TPayload p(1);
    auto* task = flow.Add<TTrovekTask>("T");
    auto* c = flow.Add<TTrovekCase>("C");
    // The handler is looked for before the class check.
    EXPECT_EQ(MessageOf([&] { task->Execute(nullptr); }),
              QString::fromLatin1(TrovekProcessText::NoTaskFunction));
    EXPECT_EQ(MessageOf([&] { c->Execute(&p); }), QString::fromLatin1(TrovekProcessText::NoCaseWorker));
    flow.Process->OnTaskFunction = [](TTrovekProcess*, QObject*, QObject*&) { return true; };
    EXPECT_EQ(MessageOf([&] { flow.Process->Execute(&p); }),
              QString::fromLatin1(TrovekProcessText::NoNextTask));
}

// Each Execute yields 8 jobs on worker threads. Job 3 raises in every follower, and that exception
// does not reach the caller, so runs = 2 runs × 7 jobs × followers. WaitForThreads must come
// before the checks, and no progress is reported in this mode.
TEST(EngineThreads, MultiThreadedBatchRunsEveryJobAndFreesIt) {
    for (int followers : {1, 2}) {
        SCOPED_TRACE(followers);
        std::atomic<int> runs{0};
        {
            TFlow flow;
            for (int i = 0; i < followers; ++i) {
                auto* r = flow.Add<TTrovekResults>("R");
                r->OnTaskFunction = [&runs](TTrovekResults*, QObject* x) {
                    if (qobject_cast<TPayload*>(x)->Value == 3) throw ETrovekProcessError("ignored");
                    ++runs;
                    return true;
                };
                flow.Process->AddNextTask(r);
            }
            flow.Process->OnTaskFunction = [](TTrovekProcess*, QObject*, QObject*& output) {
                auto* batch = new TTrovekBatchWorkMultiThreaded;
                for (int i = 0; i < 8; ++i)
                    batch->Jobs.append(new TPayload(i + 1));
                output = batch;
                return true;
            };
            TPayload input;
            flow.Process->Execute(&input);
            flow.Process->Execute(&input); // the second batch waits for the first
            flow.Process->WaitForThreads();
            EXPECT_FALSE(flow.Process->ThreadsWorking());
            EXPECT_EQ(runs.load(), 2 * 7 * followers);
            EXPECT_TRUE(flow.Log.isEmpty()); // no progress reports
        }
        EXPECT_EQ(TPayload::Live.load(), 0);
    }
}

// Links need the exact same class: a derived class is refused in either direction. AddCaseTask
// reports a refusal as false, while AddNextTask and RemoveNextTask raise their own messages.
TEST(EngineLinks, ClassRulesTable) {
    struct Row {
        const char* name;
        const QMetaObject* output;
        const QMetaObject* input;
        bool accepted;
    } rows[] = {
        {"identical classes", &TPayload::staticMetaObject, &TPayload::staticMetaObject, true},
        {"follower takes a derived class", &TPayload::staticMetaObject, &TDerivedPayload::staticMetaObject,
         false},
        {"follower takes a base class", &TDerivedPayload::staticMetaObject, &TPayload::staticMetaObject,
         false},
        {"unrelated classes", &TPayload::staticMetaObject, &TPlainObject::staticMetaObject, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFlow flow;
        auto* source = flow.Task("S");
        auto* c = flow.Case("C", 0);
        auto* target = flow.Results("R");
        source->SetOutputClass(row.output);
        c->SetOutputClass(row.output);
        target->SetInputClass(row.input);
        EXPECT_EQ(source->AcceptsNextTask(target), row.accepted);
        EXPECT_EQ(c->AcceptsCaseNextTask(target), row.accepted);
        // A case link with the wrong class is refused without an error.
        EXPECT_EQ(c->AddCaseTask(0, target), row.accepted);
        if (row.accepted) {
            // Once linked, a second add raises AlreadyAssigned. Removing twice is harmless, and
            // afterwards no link is left.
            source->AddNextTask(target);
            EXPECT_EQ(MessageOf([&] { source->AddNextTask(target); }),
                      QString::fromLatin1(TrovekProcessText::AlreadyAssigned));
            source->RemoveNextTask(target);
            source->RemoveNextTask(target); // not there: nothing happens
            EXPECT_FALSE(source->HasNextTasks());
        } else {
            EXPECT_EQ(MessageOf([&] { source->AddNextTask(target); }),
                      QString::fromLatin1(TrovekProcessText::ClassesDiffer));
            EXPECT_EQ(MessageOf([&] { source->RemoveNextTask(target); }),
                      QString::fromLatin1(TrovekProcessText::RemoveClassesDiffer));
            EXPECT_FALSE(c->HasNextTasks());
        }
    }
}

TEST(EngineLinks, CaseLinks) {
    TFlow flow;
    auto* c = flow.Case("C", 0);
    auto* r = flow.Results("R");
    // With the default two cases, the valid indices are 0 and 1, so -1 and 2 both raise
    // InvalidCaseIndex.
    for (int index : {-1, 2})
        EXPECT_EQ(MessageOf([&] { c->AddCaseTask(index, r); }),
                  QString::fromLatin1(TrovekProcessText::InvalidCaseIndex));
    EXPECT_TRUE(c->AddCaseTask(1, r));
    EXPECT_TRUE(c->AddCaseTask(1, r)); // twice in one case is accepted
    EXPECT_EQ(c->OutputCases[1], (TTrovekTaskList{r, r}));
    EXPECT_FALSE(c->HasNextTasks(0));
    EXPECT_TRUE(c->HasNextTasks(1));
    // An index past the cases answers false instead of raising. HasNextTasks() with no index looks
    // at every case.
    EXPECT_FALSE(c->HasNextTasks(5));
    EXPECT_TRUE(c->HasNextTasks());

    // SetCaseCount never goes below 2 (0 and 1 give 2) and clears every case list each time. After
    // the loop the count is 4, so in the check below index 3 is valid and 4 is not.
    for (int count : {0, 1, 2, 4}) {
        c->AddCaseTask(1, r);
        c->SetCaseCount(count); // drops every link, also for the same count
        EXPECT_EQ(c->CaseCount(), qMax(count, 2));
        EXPECT_FALSE(c->HasNextTasks());
    }
    // The preset reader's path: no class check, an index out of range is passed over.
    r->SetInputClass(&TPlainObject::staticMetaObject);
    // AppendCaseTask accepts R even though its input class no longer matches; index 4 is simply
    // refused with false.
    EXPECT_TRUE(c->AppendCaseTask(3, r));
    EXPECT_FALSE(c->AppendCaseTask(4, r));
    EXPECT_EQ(c->OutputCases[3], (TTrovekTaskList{r}));
}

// Each refused link raises WouldCreateLoop and leaves the existing links unchanged. The check also
// follows case lists, as in d back to a through c's case 1, and covers AppendCaseTask.
TEST(EngineLinks, LoopsAreRefused) {
    TFlow flow;
    auto* a = flow.Task("A");
    auto* b = flow.Task("B");
    auto* c = flow.Case("C", 0);
    auto* d = flow.Task("D");
    const QString loop = QString::fromLatin1(TrovekProcessText::WouldCreateLoop);

    EXPECT_EQ(MessageOf([&] { a->AddNextTask(a); }), loop);
    a->AddNextTask(b);
    b->AddNextTask(c);
    c->AddCaseTask(1, d);
    EXPECT_EQ(MessageOf([&] { b->AddNextTask(a); }), loop);
    EXPECT_EQ(MessageOf([&] { d->AddNextTask(a); }), loop); // through a case list
    EXPECT_EQ(MessageOf([&] { c->AddCaseTask(0, a); }), loop);
    EXPECT_EQ(MessageOf([&] { c->AddCaseTask(0, c); }), loop);
    EXPECT_EQ(MessageOf([&] { c->AppendCaseTask(0, b); }), loop);
    EXPECT_EQ(a->NextTasks, (TTrovekTaskList{b}));
    EXPECT_FALSE(d->HasNextTasks());
    EXPECT_FALSE(c->HasNextTasks(0));

    // Two roads to one member are no loop.
    a->AddNextTask(d);
    flow.Process->AddNextTask(a);
    flow.Process->AddNextTask(b);
    EXPECT_EQ(d->AllFollowers(), TTrovekTaskList{});
}

// Default-constructed members: fixed names, display position -1, a null IDChain, two cases with
// ordinal names, and a distinct IDGuid for each kind.
TEST(EngineMembers, ConstructionDefaults) {
    TTrovekProcess process;
    TTrovekTask task;
    TTrovekCase c;
    EXPECT_EQ(process.TaskName(), "Root process");
    EXPECT_EQ(task.TaskName(), "Unnamed task");
    EXPECT_EQ(task.DisplayItemPositionX, -1.0f);
    EXPECT_EQ(task.DisplayItemPositionY, -1.0f);
    EXPECT_TRUE(task.IDChain.isNull());
    EXPECT_NE(task.IDGuid(), c.IDGuid()); // a fresh kind identity each
    EXPECT_EQ(c.CaseCount(), 2);
    EXPECT_EQ(c.CaseNames(), (QStringList{"1st case", "2nd case"}));
    EXPECT_FALSE(process.ThreadsWorking());
}

TEST(EngineMembers, IDText) {
    TTrovekTask task;
    // SetID stores the ID in upper case and keeps the braces. Text without braces raises
    // EConvertError and leaves the earlier ID in place.
    task.SetID("{7e3645f6-b472-4767-829a-dd9599314007}");
    EXPECT_EQ(task.ID(), "{7E3645F6-B472-4767-829A-DD9599314007}");
    EXPECT_THROW(task.SetID("7E3645F6-B472-4767-829A-DD9599314007"), EConvertError);
    EXPECT_EQ(task.ID(), "{7E3645F6-B472-4767-829A-DD9599314007}");
}

// A process clones to nullptr. A task clone keeps its owner, name, ID, image index, classes,
// flags, handlers and a separate parameters object. It gets a fresh IDChain on every clone, a
// reset display position, no links and no parent process, and it is not added to the process's
// Tasks.
TEST(EngineMembers, CloneAndAssign) {
    QObject owner;
    TTrovekProcess process(&owner);
    EXPECT_EQ(process.Clone(), nullptr);

    auto* task = new TTrovekTask(&owner);
    task->SetTaskName("Resize");
    task->SetID("{F47578EF-091A-4441-A025-EE8D74E67D3C}");
    task->SetImageIndex(2);
    task->SetInputClass(PayloadClass());
    task->SetOutputClass(PayloadClass());
    task->SetAutoFreeResult(true);
    task->SetHandOnToSingleFollower(true);
    task->SetParentProcess(&process);
    task->Parameters = std::make_unique<TParameters>(42);
    int calls = 0;
    task->OnTaskFunction = [&calls](TTrovekTask*, QObject*, QObject*&) { return ++calls > 0; };
    task->OnTaskFunctionResult = [&calls](TTrovekTaskBase*, QObject*) { return ++calls > 0; };
    auto* follower = new TTrovekResults(&owner);
    follower->SetInputClass(PayloadClass());
    follower->OnTaskFunction = [](TTrovekResults*, QObject*) { return true; };
    task->AddNextTask(follower);
    task->DisplayItemPositionX = 10;

    std::unique_ptr<TTrovekTask> clone(task->Clone());
    EXPECT_EQ(clone->parent(), &owner);
    EXPECT_EQ(clone->TaskName(), "Resize");
    EXPECT_EQ(clone->ID(), task->ID());
    EXPECT_EQ(clone->ImageIndex(), 2);
    EXPECT_EQ(clone->InputClass(), PayloadClass());
    EXPECT_EQ(clone->OutputClass(), PayloadClass());
    EXPECT_TRUE(clone->AutoFreeResult());
    EXPECT_TRUE(clone->HandOnToSingleFollower());
    EXPECT_FALSE(clone->IDChain.isNull());
    EXPECT_NE(std::unique_ptr<TTrovekTask>(task->Clone())->IDChain, clone->IDChain);
    EXPECT_EQ(clone->DisplayItemPositionX, -1.0f);
    EXPECT_FALSE(clone->HasNextTasks());
    EXPECT_EQ(clone->ParentProcess(), nullptr);
    ASSERT_NE(clone->Parameters, nullptr);
    EXPECT_NE(clone->Parameters.get(), task->Parameters.get());
    EXPECT_EQ(static_cast<TParameters*>(clone->Parameters.get())->Value, 42);
    TPayload p;
    clone->Execute(&p);
    // Two calls show that the handler and the gate were both carried over to the clone.
    EXPECT_EQ(calls, 2); // handler and gate came along
    EXPECT_EQ(process.Tasks, (TTrovekTaskList{task}));

    auto* c = new TTrovekCase(&owner);
    c->SetCaseCount(3);
    c->SetCaseNames({"a", "b", "c"});
    c->SetOutputClass(PayloadClass());
    auto* r = new TTrovekResults(&owner);
    r->SetInputClass(PayloadClass());
    c->AddCaseTask(2, r);
    // A case clone keeps its count and names but no links. Its Parameters stay null because the
    // source had none.
    std::unique_ptr<TTrovekCase> caseClone(c->Clone());
    EXPECT_EQ(caseClone->CaseCount(), 3);
    EXPECT_EQ(caseClone->CaseNames(), (QStringList{"a", "b", "c"}));
    EXPECT_FALSE(caseClone->HasNextTasks());
    EXPECT_EQ(caseClone->Parameters, nullptr);

    // Assign from a case drops the target's case links; from another kind
    // it copies only the common configuration.
    caseClone->AddCaseTask(0, r);
    // Assigning from a case clears caseClone's links. Assigning from a task takes its name, and
    // the case count stays 3.
    caseClone->Assign(c);
    EXPECT_FALSE(caseClone->HasNextTasks());
    caseClone->Assign(task);
    EXPECT_EQ(caseClone->TaskName(), "Resize");
    EXPECT_EQ(caseClone->CaseCount(), 3);

    std::unique_ptr<TTrovekResults> resultsClone(r->Clone());
    EXPECT_EQ(resultsClone->InputClass(), PayloadClass());
}

// SetParentProcess adds a member to the process's Tasks once and raises on null. The lookups then
// cover kind IDs in Tasks, IDChain and ID text in the run chain, and what ClearRunChain and
// deleting the process undo.
TEST(EngineMembers, PaletteAndLookups) {
    auto process = std::make_unique<TTrovekProcess>();
    TTrovekTask a, b;
    TTrovekResults r;
    a.SetID("{00000000-0000-0000-0000-00000000000A}");
    b.SetID("{00000000-0000-0000-0000-00000000000B}");
    r.SetID("{00000000-0000-0000-0000-00000000000A}");
    a.SetParentProcess(process.get());
    a.SetParentProcess(process.get()); // already there: no second entry
    b.SetParentProcess(process.get());
    r.SetParentProcess(process.get());
    EXPECT_EQ(process->Tasks, (TTrovekTaskList{&a, &b, &r}));
    EXPECT_THROW(a.SetParentProcess(nullptr), EInvalidArgument);
    // a and r share one ID text, so the lookup returns a, the first registered. An empty QUuid
    // finds nothing.
    EXPECT_EQ(process->FindTaskByID(r.IDGuid()), &a); // the first of that kind
    EXPECT_EQ(process->FindTaskByID(QUuid()), nullptr);

    TTrovekTask* clone = b.Clone();
    QPointer<TTrovekTask> watch(clone);
    process->RunChainMembers.append(clone);
    process->AddNextTask(clone);
    // The clone's IDChain is its own, so b's IDChain is not found in the run chain.
    EXPECT_EQ(process->FindTaskInRunChainByID(clone->IDChain), clone);
    EXPECT_EQ(process->FindTaskInRunChainByID(b.IDChain), nullptr);
    EXPECT_EQ(process->FindTaskInRunChainByTaskID("{00000000-0000-0000-0000-00000000000B}"), clone);
    // Only the text with the same letter case as the ID matches; the lower-case text finds
    // nothing.
    EXPECT_EQ(process->FindTaskInRunChainByTaskID("{00000000-0000-0000-0000-00000000000b}"), nullptr);

    // The clone is deleted (the QPointer turns null), the run chain empties and the process's link
    // to the clone is dropped.
    process->ClearRunChain();
    EXPECT_TRUE(watch.isNull());
    EXPECT_TRUE(process->RunChainMembers.isEmpty());
    EXPECT_FALSE(process->HasNextTasks());

    process.reset();
    EXPECT_EQ(a.ParentProcess(), nullptr); // a process that goes away is forgotten
}

#include "EngineTests.moc"
