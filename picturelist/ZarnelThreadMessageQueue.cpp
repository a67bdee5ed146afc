/*
 * Hands owned items to a locked queue and back: Add gives the queue ownership, Pop returns the
 * head to the caller, and every other method forwards to the locked queue.
 */
#include "picturelist/ZarnelThreadMessageQueue.h"

#include "platform/Exceptions.h"

void TZarnelThreadMessageQueue::Add(std::unique_ptr<TZarnelItemCustom> item) {
    FObjectQueue.Add(std::move(item));
}

std::unique_ptr<TZarnelItemCustom> TZarnelThreadMessageQueue::Pop() {
    std::unique_ptr<TZarnelItemCustom> item;
    // An empty queue raises EListError instead of returning a null pointer, so callers check Count
    // before Pop.
    if (!FObjectQueue.TryPop(item)) throw EListError(QStringLiteral("Unbalanced stack or queue operation"));
    return item;
}

int TZarnelThreadMessageQueue::Count() const {
    return FObjectQueue.Count();
}

void TZarnelThreadMessageQueue::ForEach(const std::function<void(const TZarnelItemCustom&)>& visit) const {
    FObjectQueue.ForEach(visit);
}

int TZarnelThreadMessageQueue::RemoveIf(const std::function<bool(const TZarnelItemCustom&)>& take) {
    return FObjectQueue.RemoveIf(take);
}

void TZarnelThreadMessageQueue::Clear() {
    FObjectQueue.Clear();
}
