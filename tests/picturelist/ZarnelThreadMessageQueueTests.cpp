#include "ThreadTestSupport.h"
#include "picturelist/ZarnelThreadMessageQueue.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// An item that writes its tag into a shared log when it is freed.
class TTaggedItem : public TZarnelItemCustom {
public:
    TTaggedItem(int tag, std::vector<int>* freed = nullptr) : Tag(tag), FFreed(freed) {}
    ~TTaggedItem() override {
        if (FFreed) FFreed->push_back(Tag);
    }
    int Tag;

private:
    std::vector<int>* FFreed;
};

int TagOf(const std::unique_ptr<TZarnelItemCustom>& item) {
    return static_cast<TTaggedItem*>(item.get())->Tag;
}

} // namespace

TEST(ZarnelThreadMessageQueue, ComesOutInArrivalOrder) {
    TZarnelThreadMessageQueue queue;
    for (int i = 1; i <= 4; ++i)
        queue.Add(std::make_unique<TTaggedItem>(i));
    EXPECT_EQ(queue.Count(), 4);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(TagOf(queue.Pop()), i);
    EXPECT_EQ(queue.Count(), 0);
}

TEST(ZarnelThreadMessageQueue, PopOnEmptyIsAnUnbalancedOperation) {
    TZarnelThreadMessageQueue queue;
    try {
        queue.Pop();
        FAIL() << "no error";
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unbalanced stack or queue operation"));
    }
    // The lock was released: the queue still works.
    queue.Add(std::make_unique<TTaggedItem>(7));
    EXPECT_EQ(TagOf(queue.Pop()), 7);
}

TEST(ZarnelThreadMessageQueue, ClearAndDestructionFreeWhatIsQueuedHeadFirst) {
    std::vector<int> freed;
    TZarnelThreadMessageQueue queue;
    queue.Clear();
    EXPECT_TRUE(freed.empty());

    for (int i = 1; i <= 3; ++i)
        queue.Add(std::make_unique<TTaggedItem>(i, &freed));
    std::unique_ptr<TZarnelItemCustom> popped = queue.Pop();
    queue.Add(std::make_unique<TTaggedItem>(4, &freed));
    queue.Clear();
    EXPECT_EQ(freed, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(TagOf(popped), 1); // taken out before the Clear: still the caller's

    freed.clear();
    {
        TZarnelThreadMessageQueue doomed;
        doomed.Add(std::make_unique<TTaggedItem>(8, &freed));
        doomed.Add(std::make_unique<TTaggedItem>(9, &freed));
    }
    EXPECT_EQ(freed, (std::vector<int>{8, 9}));
}

// The consumer polls and, now and then, takes out the objects it no longer
// wants (odd tags) while producers add: every object comes out once, popped
// or taken out and freed then, only odd ones are taken out, and what is
// popped keeps each producer's order.
TEST(ZarnelThreadMessageQueue, ProducersKeepTheirOrderWhileTheConsumerPollsAndTakesOut) {
    constexpr int PerProducer = 2000;
    TZarnelThreadMessageQueue queue;
    // Objects are freed by the consumer only: where they are popped or taken out.
    std::vector<int> freed;
    auto produce = [&queue, &freed](int base) {
        for (int i = 0; i < PerProducer; ++i)
            queue.Add(std::make_unique<TTaggedItem>(base + i, &freed));
    };
    std::thread first(produce, 0);
    std::thread second(produce, 100000);

    // The consumer's way: Count, then Pop while above 0.
    std::vector<int> received;
    int takenOut = 0, rounds = 0;
    const bool complete = WaitUntil([&] {
        if (++rounds % 3 == 0)
            takenOut += queue.RemoveIf([](const TZarnelItemCustom& object) {
                return static_cast<const TTaggedItem&>(object).Tag % 2 == 1;
            });
        while (queue.Count() > 0)
            received.push_back(TagOf(queue.Pop()));
        return int(received.size()) + takenOut == 2 * PerProducer;
    });
    first.join();
    second.join();
    ASSERT_TRUE(complete) << received.size() << " + " << takenOut;

    int last[2] = {-1, 100000 - 1};
    for (int tag : received) {
        int& before = last[tag >= 100000 ? 1 : 0];
        ASSERT_GT(tag, before);
        before = tag;
    }
    ASSERT_EQ(int(freed.size()), 2 * PerProducer);
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(std::adjacent_find(freed.begin(), freed.end()), freed.end()) << "an object came out twice";
    std::sort(received.begin(), received.end());
    std::vector<int> taken;
    std::set_difference(freed.begin(), freed.end(), received.begin(), received.end(),
                        std::back_inserter(taken));
    EXPECT_EQ(int(taken.size()), takenOut);
    EXPECT_TRUE(std::all_of(taken.begin(), taken.end(), [](int tag) { return tag % 2 == 1; }));
}
