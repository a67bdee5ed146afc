#pragma once
// The only way in to the list view: producers on any thread add finished
// items and sub-items; the UI thread alone takes them out. An object belongs
// to the queue from Add until Pop, and to the caller after Pop.
//
// A producer fills every field the view reads before Add and never touches
// the object afterwards. Count followed by Pop is safe because there is one
// consumer and producers only add.

#include "picturelist/LockedQueue.h"
#include "picturelist/ZarnelObjects.h"

#include <functional>
#include <memory>

class TZarnelThreadMessageQueue {
public:
    void Add(std::unique_ptr<TZarnelItemCustom> item);
    // The head, taken out; raises EListError on an empty queue (test Count first).
    std::unique_ptr<TZarnelItemCustom> Pop();
    int Count() const;
    // The consumer's look at what waits, head first, without taking it out:
    // visit runs under the queue's lock and must not use the queue.
    void ForEach(const std::function<void(const TZarnelItemCustom&)>& visit) const;
    // The consumer takes out and frees what waits and take takes (judged
    // under the queue's lock: take must not use the queue); the number.
    int RemoveIf(const std::function<bool(const TZarnelItemCustom&)>& take);
    // Frees every queued object, head first. Destruction does the same.
    void Clear();

private:
    TLockedQueue<TZarnelItemCustom> FObjectQueue;
};
