#pragma once
// A repaint handle that counts the repaints asked for, from any thread.

#include <atomic>

#include "messages/messages.h"

namespace ostrel::test {

class CountingRepaint : public RepaintHandle {
public:
    void request_repaint() override { ++count; }
    std::atomic<int> count{0};
};

}  // namespace ostrel::test
