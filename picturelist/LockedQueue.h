#pragma once
// A first-in first-out queue of owned objects under one mutex. Every
// operation holds the lock for one container operation only; objects are
// freed outside the lock, so a destructor may use the queue again.

#include <deque>
#include <memory>
#include <mutex>

template <class T> class TLockedQueue {
public:
    TLockedQueue() = default;
    TLockedQueue(const TLockedQueue&) = delete;
    TLockedQueue& operator=(const TLockedQueue&) = delete;

    // Appends at the tail; a null object is queued like any other.
    void Add(std::unique_ptr<T> object) {
        std::lock_guard<std::mutex> lock(FLock);
        FObjects.push_back(std::move(object));
    }

    // Removes the head into object; false (object untouched) when empty.
    bool TryPop(std::unique_ptr<T>& object) {
        std::lock_guard<std::mutex> lock(FLock);
        if (FObjects.empty()) return false;
        object = std::move(FObjects.front());
        FObjects.pop_front();
        return true;
    }

    // Calls visit(const T&) for every queued object, head first, under the
    // lock: visit must not use the queue. Null objects are passed over.
    template <class F> void ForEach(F&& visit) const {
        std::lock_guard<std::mutex> lock(FLock);
        for (const std::unique_ptr<T>& object : FObjects)
            if (object) visit(*object);
    }

    // Takes out every queued object that take(const T&) takes, judged under
    // the lock (take must not use the queue), and frees them outside it;
    // the order of the rest stays. The number taken out.
    template <class F> int RemoveIf(F&& take) {
        std::deque<std::unique_ptr<T>> taken;
        {
            std::lock_guard<std::mutex> lock(FLock);
            std::deque<std::unique_ptr<T>> kept;
            for (std::unique_ptr<T>& object : FObjects)
                (object && take(*object) ? taken : kept).push_back(std::move(object));
            FObjects.swap(kept);
        }
        const int count = int(taken.size());
        while (!taken.empty())
            taken.pop_front();
        return count;
    }

    int Count() const {
        std::lock_guard<std::mutex> lock(FLock);
        return int(FObjects.size());
    }

    // Frees every queued object, head first.
    void Clear() {
        std::deque<std::unique_ptr<T>> taken;
        {
            std::lock_guard<std::mutex> lock(FLock);
            taken.swap(FObjects);
        }
        while (!taken.empty())
            taken.pop_front();
    }

    ~TLockedQueue() { Clear(); }

private:
    mutable std::mutex FLock;
    std::deque<std::unique_ptr<T>> FObjects;
};
