#pragma once
// The memory this program may use, and the admission of decoded pictures by
// the memory they take within a share of it. Every thread that decodes
// pictures while others may do the same (the run's read-ahead, the picture
// list's workers) asks the one shared ledger before it decodes, and keeps
// what it was given for as long as it holds the decoded picture.

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

// The machine's physical memory in bytes; 0 when unknown.
int64_t PhysicalMemoryBytes();

// The memory limit of the control group this process runs in, as
// /proc/self/cgroup and /proc/self/mountinfo lead to it: cgroup v2
// "memory.max", cgroup v1 "memory.limit_in_bytes", the lowest of the group and
// the groups above it. 0 when none is set ("max", or a v1 limit of no
// practical size). root is put before every path read (tests give a tree of
// their own); empty for the system's.
int64_t ControlGroupMemoryLimit(const QString& root = QString());

// The machine's physical memory, or the control group's limit where it is
// lower; read once. 0 when neither is known.
int64_t UsableMemoryBytes();

// The share of usable memory that decoded pictures may take at once: a
// quarter, as runtimes that size their heaps by the machine take by default;
// 1 GiB when usable is not known.
int64_t PictureMemoryBudget(int64_t usable);

// Whether a picture that takes bytes may be decoded now: when it fits beside
// the bytes held within the budget, or, whatever its size, when nothing is
// held, so that one always runs.
bool AdmitsPicture(int64_t budget, int64_t held, int64_t bytes);

// A size of memory for people, in tenths of the largest unit that fits
// (1024-based): "512 bytes", "2.0 GB", "14.4 GB".
QString MemorySizeText(int64_t bytes);

class TPictureMemory;

// Bytes held in a ledger for a decoded picture, given back when the ticket
// goes (or is reset); movable, not copyable. An empty ticket holds nothing.
class TMemoryTicket {
public:
    TMemoryTicket() = default;
    TMemoryTicket(TMemoryTicket&& other) noexcept;
    TMemoryTicket& operator=(TMemoryTicket&& other) noexcept;
    TMemoryTicket(const TMemoryTicket&) = delete;
    TMemoryTicket& operator=(const TMemoryTicket&) = delete;
    ~TMemoryTicket();

    bool Empty() const { return FOwner == nullptr; }
    int64_t Bytes() const { return FBytes; }
    // Holds bytes from now on (the picture once decoded takes less than its
    // decoding did); never waits. Nothing for an empty ticket.
    void Resize(int64_t bytes);
    void Reset();

private:
    friend class TPictureMemory;
    TMemoryTicket(TPictureMemory* owner, int64_t bytes) : FOwner(owner), FBytes(bytes) {}
    TPictureMemory* FOwner = nullptr;
    int64_t FBytes = 0;
};

// A ledger of the bytes that decoded pictures hold.
class TPictureMemory {
public:
    // usable: the memory the program may use; 0 when not known.
    explicit TPictureMemory(int64_t budget, int64_t usable = 0) : FBudget(budget), FUsable(usable) {}
    TPictureMemory(const TPictureMemory&) = delete;
    TPictureMemory& operator=(const TPictureMemory&) = delete;

    // The program's ledger, with the budget of its usable memory.
    static TPictureMemory& Shared();

    int64_t Budget() const;
    void SetBudget(int64_t budget);
    // The memory the program may use (UsableMemoryBytes for the shared one).
    int64_t Usable() const;
    void SetUsable(int64_t usable);
    // Why a picture whose decoding takes bytes is not decoded at all, as
    // said after its file's name: "needs 14.4 GB to decode; Pellatrix may
    // use 2.0 GB" when it takes more than the usable memory; empty when it
    // does not, or the usable memory is not known.
    QString Refusal(int64_t bytes) const;
    int64_t Held() const;
    // The most held at once since the last ResetMostHeld, and how many wait.
    int64_t MostHeld() const;
    void ResetMostHeld();
    int Waiting() const;

    // Bytes for a picture once AdmitsPicture lets it in. Waits meanwhile, in
    // turn with the others that wait, asking cancelled (when given) every
    // 15 ms; an empty ticket when cancelled said true first.
    TMemoryTicket Acquire(int64_t bytes, const std::function<bool()>& cancelled = {});
    // Bytes without waiting, whatever is held: for the window's thread,
    // whose picture always runs (and keeps others waiting while it does).
    TMemoryTicket Take(int64_t bytes);
    // Has every waiter ask its cancelled at once.
    void WakeWaiters();

private:
    friend class TMemoryTicket;
    void Change(int64_t delta);

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    int64_t FBudget;
    int64_t FUsable;
    int64_t FHeld = 0;
    int64_t FMostHeld = 0;
    uint64_t FNextTurn = 0;
    std::deque<uint64_t> FWaiting; // turns of those that wait, first come first
};
